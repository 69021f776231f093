#include "tests/host/HostProcess.h"

#include <cstdio>
#include <sstream>

#if !defined(_WIN32)
#include <sys/wait.h>
#endif

#include "tests/support/TestEnvironment.h"

namespace hosttest {

namespace {

std::string quote(const std::string& s) {
#if defined(_WIN32)
    return "\"" + s + "\"";
#else
    std::string q = "'";
    for (char c : s) q += (c == '\'') ? std::string("'\\''") : std::string(1, c);
    return q + "'";
#endif
}

}  // namespace

std::string hostProgram() {
#if defined(_WIN32)
    return testsupport::joinPath(testsupport::binDir(), "dovozir-host.exe");
#else
    return testsupport::joinPath(testsupport::binDir(), "dovozir-host");
#endif
}

HostResult runProgram(const std::string& program, const std::vector<std::string>& args,
                      const std::string& scratchDir) {
    std::string errFile = testsupport::joinPath(scratchDir, "host-stderr.txt");
    std::string command = quote(program);
    for (const auto& a : args) command += " " + quote(a);
    command += " 2>" + quote(errFile);
    HostResult r;
#if defined(_WIN32)
    // cmd.exe drops the first and the last quote of the line: one more pair keeps ours.
    FILE* pipe = _popen(("\"" + command + "\"").c_str(), "rb");
#else
    FILE* pipe = popen(command.c_str(), "r");
#endif
    if (!pipe) return r;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) r.out.append(buffer, n);
#if defined(_WIN32)
    r.exitCode = _pclose(pipe);
#else
    int status = pclose(pipe);
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
    r.err = testsupport::readFile(errFile);
    testsupport::removeFile(errFile);
    return r;
}

std::vector<std::string> linesWith(const std::string& text, const std::string& what) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (line.find(what) != std::string::npos) out.push_back(line);
    return out;
}

}  // namespace hosttest
