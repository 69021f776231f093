// The description file adapter.dat as the host finds it before the library reads it: there
// or not, readable, and whether its first record begins as the format says (an adapter ID
// in hexadecimal, an option count in decimal, the name, then an address type in
// hexadecimal). The library reads what it can of any file; this check tells the person.
#pragma once

#include <string>

#include "host/run/RunRecord.h"

namespace host {

inline constexpr const char* kDescriptionFileName = "adapter.dat";

// Looks for adapter.dat in `folder` (the library's current directory).
DescriptionFile checkDescriptionFile(const std::string& folder);

// One line for the report: "/x/adapter.dat, read", "none in /x", ...
std::string describe(const DescriptionFile& file);

// Looks for eisacfg.dat in `folder` and walks its product records as the EISA gatherer
// does (gatherers/eisa/EisaConfigFile.h), naming the first one that ends the gatherer's
// search early or leads past the file: "unparsable" then says which record, at which
// offset, and why. An empty file, one without the signature and one larger than the
// gatherer reads are named too; the gatherer gives its slots empty texts, or the text of a
// missing file, for them and says nothing.
DescriptionFile checkEisaConfigFile(const std::string& folder);

// One line for the report: "/x/eisacfg.dat, 6 product records", "none (...)", ...
std::string describeEisaConfigFile(const DescriptionFile& file);

}  // namespace host
