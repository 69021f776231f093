// Providers come only from trusted folders. The library and its providers sit in a plug-in
// folder of their own, the host program in another, and the host runs in a third folder, its
// current directory, where someone has planted libraries under every provider's name (on
// Linux with "." and an empty element in LD_LIBRARY_PATH as well). The planted code must never
// run (it would leave a marker file), and the real providers must still load: the machine's
// adapters are found (KOVSYS32), texts are there (KOVMSG32, without which the process ends
// with status 99) and, on Windows, the bag goes to the system directory (KOVIPC32's answer).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/host/HostProcess.h"
#include "tests/support/RegistrySetup.h"
#include "tests/support/TestEnvironment.h"

#if defined(_WIN32)
#include <windows.h>
#endif

using testsupport::joinPath;

namespace {

#if defined(_WIN32)
const char* const kPlanted = "planted_provider.dll";
const std::vector<std::string> kProviders = {"KOVSYS32.DLL", "KOVMSG32.DLL", "KOVIPC32.DLL",
                                             "KOVRDX.DLL"};
const char* const kLibrary = "dovozir.dll";
const char* const kHost = "dovozir-host.exe";
#else
const char* const kPlanted = "libplanted_provider.so";
const std::vector<std::string> kProviders = {"libkovsys32.so", "libkovmsg32.so", "libkovipc32.so",
                                             "libkovrdx.so"};
const char* const kLibrary = "libdovozir.so";
const char* const kHost = "dovozir-host";
#endif

std::vector<std::string> markers(const std::string& dir) {
    std::vector<std::string> found;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir, ec))
        if (e.path().extension() == ".ran") found.push_back(e.path().filename().string());
    return found;
}

#if defined(_WIN32)
std::string systemBag() {
    char dir[MAX_PATH + 1] = {};
    UINT n = GetSystemDirectoryA(dir, MAX_PATH);
    return std::string(dir, n) + "\\KOVRDMI.BAG";
}
#endif

TEST(PlantedProvider, CodePlantedInTheCurrentDirectoryNeverRuns) {
    testsupport::ScratchDir root(false);
    const std::string plugin = root.file("plugin");
    const std::string hostDir = root.file("host");
    const std::string work = root.file("work");
    for (const std::string& d : {plugin, hostDir, work}) std::filesystem::create_directory(d);

    // The plug-in folder: the library and every provider this build makes.
    const std::string bin = testsupport::binDir();
    ASSERT_TRUE(testsupport::copyFile(joinPath(bin, kLibrary), joinPath(plugin, kLibrary)));
    int real = 0;
    for (const std::string& p : kProviders)
        if (testsupport::fileExists(joinPath(bin, p)))
            real += testsupport::copyFile(joinPath(bin, p), joinPath(plugin, p));
    ASSERT_GE(real, 2) << "the message library and the system-information library at least";
    // The host program alone in its folder (Windows looks beside the program first).
    ASSERT_TRUE(testsupport::copyFile(joinPath(bin, kHost), joinPath(hostDir, kHost)));
    // The planted copies, under every provider's name.
    for (const std::string& p : kProviders)
        ASSERT_TRUE(testsupport::copyFile(joinPath(bin, kPlanted), joinPath(work, p)));

    // No registry key: the library asks the platform library whether this is Windows NT.
    testsupport::RegistrySetup registry;
    ASSERT_TRUE(registry.noKey()) << registry.error();
#if defined(_WIN32)
    const bool hadSystemBag = testsupport::fileExists(systemBag());
#else
    testsupport::ScopedEnv searchPath("LD_LIBRARY_PATH", ":.");
#endif
    const std::string previous = testsupport::currentDirectory();
    ASSERT_TRUE(testsupport::changeDirectory(work));
    const std::string machine = testsupport::exampleMachinePath("option-select-machine.json");
    hosttest::HostResult r = hosttest::runProgram(
        joinPath(hostDir, kHost), {"--library", joinPath(plugin, kLibrary), "--machine", machine},
        root.path());
    testsupport::changeDirectory(previous);

    EXPECT_EQ(markers(work), std::vector<std::string>{}) << "planted code ran in the host";
    EXPECT_EQ(markers(plugin), std::vector<std::string>{});
    EXPECT_NE(r.exitCode, 99) << "the message library was not found: " << r.err;
    // The real KOVSYS32 answered from the machine file: its first adapter, 8efe.
    EXPECT_NE(r.out.find("8efe"), std::string::npos) << r.out.substr(0, 2000) << r.err;
#if defined(_WIN32)
    // The real KOVIPC32 said "Windows NT": the bag went to the system directory.
    EXPECT_TRUE(testsupport::fileExists(systemBag()));
    if (!hadSystemBag) testsupport::removeFile(systemBag());
#endif
}

}  // namespace
