// The example scheduled task, created and deleted again by the system's own schtasks, which
// refuses a task document it cannot read (Wine's task scheduler checks each element).
#include <gtest/gtest.h>

#include <string>

#if defined(_WIN32)
#include <windows.h>
#endif

#include "tests/host/HostProcess.h"
#include "tests/support/TestEnvironment.h"

using testsupport::joinPath;

#if defined(_WIN32)
TEST(ScheduledTask, SchtasksCreatesTheExampleTask) {
    testsupport::ScratchDir dir;
    const std::string task =
        joinPath(joinPath(joinPath(testsupport::sourceDir(), "examples"), "windows"),
                 "dovozir-inventory.xml");
    const std::string name = "dovozir-inventory-test-" + std::to_string(GetCurrentProcessId());
    char system[MAX_PATH] = {};
    ASSERT_GT(GetSystemDirectoryA(system, MAX_PATH), 0u);
    const std::string schtasks = joinPath(system, "schtasks.exe");

    auto created =
        hosttest::runProgram(schtasks, {"/Create", "/XML", task, "/TN", name}, dir.path());
    EXPECT_EQ(created.exitCode, 0) << created.out << created.err;
    if (created.exitCode == 0) {
        auto deleted = hosttest::runProgram(schtasks, {"/Delete", "/TN", name, "/F"}, dir.path());
        EXPECT_EQ(deleted.exitCode, 0) << deleted.out << deleted.err;
    }

    // A document the scheduler cannot read is refused, so the check above can fail.
    std::string broken = testsupport::readFile(task);
    broken.replace(broken.find("<Settings>"), 10, "<Setting>");
    testsupport::writeFile(dir.file("broken.xml"), broken);
    auto refused = hosttest::runProgram(
        schtasks, {"/Create", "/XML", dir.file("broken.xml"), "/TN", name + "-broken"}, dir.path());
    EXPECT_NE(refused.exitCode, 0);
    if (refused.exitCode == 0)
        hosttest::runProgram(schtasks, {"/Delete", "/TN", name + "-broken", "/F"}, dir.path());
}
#endif
