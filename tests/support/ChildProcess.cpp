/*
 * Quotes the program and its arguments into one command line, then runs it and waits: through
 * CreateProcessA on Windows, through the shell elsewhere.
 */
#include "tests/support/ChildProcess.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/wait.h>

#include <cstdlib>
#endif

namespace testsupport {

namespace {
std::string quoted(const std::string& s) {
#if defined(_WIN32)
    return "\"" + s + "\"";
#else
    // A single quote cannot be escaped inside single quotes, so it closes the string, adds an
    // escaped quote and reopens it: it's becomes 'it'\''s'.
    std::string out = "'";
    for (char c : s) out += (c == '\'') ? std::string("'\\''") : std::string(1, c);
    return out + "'";
#endif
}
}  // namespace

int runChild(const std::string& program, const std::vector<std::string>& args,
             const std::string& dir, const std::string& libraryDir) {
    std::string command = quoted(program);
    for (const std::string& a : args) command += " " + quoted(a);
#if defined(_WIN32)
    (void)libraryDir;
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    // CreateProcessA takes the command line as a writable buffer, hence data() on a non-const
    // string.
    if (!CreateProcessA(program.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        dir.c_str(), &startup, &process))
        return -1;
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    bool got = GetExitCodeProcess(process.hProcess, &code) != 0;
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return got ? static_cast<int>(code) : -1;
#else
    // With no folder given, the variable is removed, so the child does not inherit the test
    // process's own value.
    std::string env =
        libraryDir.empty() ? "env -u LD_LIBRARY_PATH" : "env LD_LIBRARY_PATH=" + quoted(libraryDir);
    // The && keeps the program from starting in the wrong folder when cd fails.
    int status = std::system(("cd " + quoted(dir) + " && " + env + " " + command).c_str());
    if (status == -1 || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
#endif
}

}  // namespace testsupport
