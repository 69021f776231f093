// Runs the built host program as a user would: a child process with arguments, its
// standard output and standard error captured and its exit status returned.
#pragma once

#include <string>
#include <vector>

namespace hosttest {

struct HostResult {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// The built host program (beside the library in the build's bin folder).
std::string hostProgram();

// Runs `program` with `args`; standard error goes through a file in `scratchDir`.
HostResult runProgram(const std::string& program, const std::vector<std::string>& args,
                      const std::string& scratchDir);

inline HostResult runHost(const std::vector<std::string>& args, const std::string& scratchDir) {
    return runProgram(hostProgram(), args, scratchDir);
}

// The lines of a program's output that contain `what`.
std::vector<std::string> linesWith(const std::string& text, const std::string& what);

}  // namespace hosttest
