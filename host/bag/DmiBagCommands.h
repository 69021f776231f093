// The "bag dump" and "bag check" subcommands: a bag file read back without the library.
#pragma once

#include <ostream>
#include <string>

namespace host {

// Says on `err` that `file` does not exist, and answers true, when nothing is at that path (a
// dangling link is there: the commands judge it).
bool bagFileMissing(const std::string& file, std::ostream& err);

int bagDump(const std::string& file, bool json, std::ostream& out, std::ostream& err);
int bagCheck(const std::string& file, bool json, std::ostream& out, std::ostream& err);

}  // namespace host
