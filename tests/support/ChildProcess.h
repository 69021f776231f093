// Runs a program as a child process and waits for its exit status.
#pragma once

#include <string>
#include <vector>

namespace testsupport {

// Runs `program` with `args` in the folder `dir`. The message library is found only where
// `libraryDir` says: on Windows, where a program's own folder is searched first, put the
// library beside the program; elsewhere `libraryDir` becomes the loader's library path, and
// an empty one leaves none. The exit status, or -1 when the program could not be run.
int runChild(const std::string& program, const std::vector<std::string>& args,
             const std::string& dir, const std::string& libraryDir);

}  // namespace testsupport
