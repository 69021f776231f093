// Two openers of one bag at once: the second fails in everything and changes nothing, in
// this process and in another (fork on Linux; on Windows this program started again, with
// the bag's path in DOVOZIR_BAG_CHILD, which makes it try the bag and exit at once).
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "dmibag/BagFile.h"
#include "dmibag/DMIGroupRecord.h"
#include "host/bag/BagReader.h"
#include "tests/dmibag/BagTestSupport.h"
#include "tests/support/TestEnvironment.h"

using namespace bagtest;

namespace {

constexpr const char* kChildVariable = "DOVOZIR_BAG_CHILD";

// What the second opener does. 0: it failed at everything, as it must; 1: something
// succeeded.
int secondOpener(const char* path) {
    BagFile bag(path, 0, kSig, kN, 0xFFFFFFFF, false, true);
    int succeeded = 0;
    if (bag.isOpen()) succeeded = 1;
    if (bag.Exists(1)) succeeded = 1;
    if (bag.Write(99, "intruder", 8)) succeeded = 1;
    if (bag.Delete(1)) succeeded = 1;
    {
        DMIGroupRecord row(&bag, 36, 1, 1, -1);
        row.SetIntegerAttribute(1, 5, 7);
        row.RegisterRow();
    }
    return succeeded;
}

#if defined(_WIN32)
// Runs before main: in the child, try the bag and end the process with the outcome.
struct ChildMode {
    ChildMode() {
        char path[MAX_PATH * 2];
        DWORD n = GetEnvironmentVariableA(kChildVariable, path, sizeof path);
        if (n > 0 && n < sizeof path) ExitProcess(static_cast<UINT>(secondOpener(path)));
    }
} childMode;

int runInOtherProcess(const std::string& path) {
    char exe[MAX_PATH];
    if (GetModuleFileNameA(nullptr, exe, sizeof exe) == 0) return 2;
    SetEnvironmentVariableA(kChildVariable, path.c_str());
    std::string commandLine = std::string("\"") + exe + "\"";
    STARTUPINFOA si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    BOOL ok = CreateProcessA(exe, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                             &si, &pi);
    SetEnvironmentVariableA(kChildVariable, nullptr);
    if (!ok) return 2;
    WaitForSingleObject(pi.hProcess, 120000);
    DWORD code = 2;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return static_cast<int>(code);
}
#else
int runInOtherProcess(const std::string& path) {
    pid_t pid = ::fork();
    if (pid < 0) return 2;
    if (pid == 0) ::_exit(secondOpener(path.c_str()));
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return 2;
    return WEXITSTATUS(status);
}
#endif

std::string prepareBag(testsupport::ScratchDir& dir) {
    const std::string path = dir.file("KOVRDMI.BAG");
    BagFile bag(path.c_str(), 0, kSig, kN, 0xFFFFFFFF, false, true);
    bag.Write(1, "first record", 12);
    bag.Write(2, "second", 6);
    return path;
}

}  // namespace

TEST(TwoOpeners, TheSecondInThisProcessFailsAndChangesNothing) {
    testsupport::ScratchDir dir(false);
    const std::string path = prepareBag(dir);
    const Bytes before = readBytes(path);
    {
        BagFile first(path.c_str(), 0, kSig, kN, 0xFFFFFFFF, false, true);
        ASSERT_TRUE(first.isOpen());
        EXPECT_EQ(secondOpener(path.c_str()), 0);
        // The host's reader is refused too while the library holds the file.
        std::string error;
        host::BagDocument doc;
        EXPECT_FALSE(host::readBag(path, doc, error));
        EXPECT_NE(error.find("another program holds it open"), std::string::npos) << error;
        EXPECT_TRUE(first.Exists(1)) << "the first opener is not disturbed";
    }
    EXPECT_EQ(readBytes(path), before);
    // Once the first is gone, a new opener succeeds.
    BagFile later(path.c_str(), 0, kSig, kN, 0xFFFFFFFF, false, true);
    EXPECT_TRUE(later.isOpen());
}

TEST(TwoOpeners, TheSecondInAnotherProcessFailsAndChangesNothing) {
    testsupport::ScratchDir dir(false);
    const std::string path = prepareBag(dir);
    const Bytes before = readBytes(path);
    {
        BagFile first(path.c_str(), 0, kSig, kN, 0xFFFFFFFF, false, true);
        ASSERT_TRUE(first.isOpen());
        EXPECT_EQ(runInOtherProcess(path), 0) << "0: refused; 1: it got in; 2: it did not run";
    }
    EXPECT_EQ(readBytes(path), before);
    // Without the first opener the other process gets in (and so the test above tested the
    // sharing, not a child that cannot work).
    EXPECT_EQ(runInOtherProcess(path), 1);
}
