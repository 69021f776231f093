// The "bag dump" and "bag check" subcommands: a bag file read back without the library.
#pragma once

#include <ostream>
#include <string>

namespace host {

int bagDump(const std::string& file, bool json, std::ostream& out, std::ostream& err);
int bagCheck(const std::string& file, bool json, std::ostream& out, std::ostream& err);

}  // namespace host
