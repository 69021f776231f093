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

}  // namespace host
