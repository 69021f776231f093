// eisacfg.dat for a test, written by the eisacfg tool's own writer (tools/eisacfg), so that the
// file a test gives the library is the file the tool would make.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace testsupport {

// The bytes of eisacfg.dat holding (identifier, description) records in their order.
std::string eisaConfigFile(const std::vector<std::pair<std::string, std::string>>& records);

}  // namespace testsupport
