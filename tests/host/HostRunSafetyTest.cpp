// A run that cannot take the inventory it is asked for says so and leaves the bag as it was:
// a library that cannot bind its providers, a DMIPATH the library cannot take whole. A run
// that goes ahead says what it runs on when only the environment names it, and leaves no
// temporary file of a dead run behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>

#if !defined(_WIN32)
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "tests/host/HostProcess.h"
#include "tests/support/RegistrySetup.h"
#include "tests/support/TestEnvironment.h"

using hosttest::linesWith;
using hosttest::runHost;
using testsupport::joinPath;
using testsupport::ScopedUnset;
using testsupport::ScratchDir;

namespace {

#if defined(_WIN32)
const char* const kLibrary = "dovozir.dll";
const char* const kMessages = "KOVMSG32.DLL";
const char* const kSystemInformation = "KOVSYS32.DLL";
const char* const kHardwareAccess = "KOVRDX.DLL";
const char* const kOther = "fakevuzi.dll";  // a library without the providers' entry points
#else
const char* const kLibrary = "libdovozir.so";
const char* const kMessages = "libkovmsg32.so";
const char* const kSystemInformation = "libkovsys32.so";
const char* const kHardwareAccess = "libkovrdx.so";
const char* const kOther = "libfakevuzi.so";
#endif

std::string example(const std::string& name) {
    return testsupport::exampleMachinePath(name);
}

std::size_t lineCount(const std::string& text) {
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// A scratch folder whose bags/ the registry names as the bag's folder, and no variable of
// the environment naming a machine, dump or recording.
struct World {
    ScratchDir dir{false};
    testsupport::RegistrySetup registry;
    ScopedUnset machine{"KOV_MACHINE"}, pci{"KOV_PCI_DUMP"}, smbios{"KOV_SMBIOS"},
        cfgmgr{"KOV_CFGMGR"};
    std::string bags = dir.file("bags");
    std::string bag = joinPath(bags, "KOVRDMI.BAG");

    World() {
        std::filesystem::create_directory(bags);
        EXPECT_TRUE(registry.setValue(bags)) << registry.error();
    }
    hosttest::HostResult run(std::vector<std::string> args) {
        args.insert(args.end(), {"--data-dir", dir.path()});
        return runHost(args, dir.path());
    }
};

}  // namespace

// A library copied away from its providers finds nothing and would write that over the real
// rows: the run is refused before any fill, naming each provider it lacks and where it was
// looked for, and the bag stays byte for byte. A provider that is there but lacks its entry
// points counts as missing.
TEST(HostRunSafety, ALibraryThatCannotBindItsProvidersIsRefusedAndTheBagKept) {
    World w;
    const std::string machine = example("pci-workstation.json");
    auto filled = w.run({"--machine", machine});
    ASSERT_EQ(filled.exitCode, 0) << filled.err;
    const std::string before = testsupport::readFile(w.bag);
    ASSERT_FALSE(before.empty());

    struct Case {
        const char* name;
        std::vector<std::pair<const char*, const char*>> copies;  // built file, name beside
        std::vector<const char*> missing;
        const char* says;
    };
    const std::vector<Case> cases = {
        {"the library alone", {}, {kSystemInformation, kHardwareAccess}, "it is not in "},
        {"no hardware-access provider",
         {{kMessages, kMessages}, {kSystemInformation, kSystemInformation}},
         {kHardwareAccess},
         "it is not in "},
        {"no system-information library",
         {{kMessages, kMessages}, {kHardwareAccess, kHardwareAccess}},
         {kSystemInformation},
         "it is not in "},
        {"another library under the provider's name",
         {{kMessages, kMessages},
          {kSystemInformation, kSystemInformation},
          {kOther, kHardwareAccess}},
         {kHardwareAccess},
         " lacks the entry points KovRdxOpen, KovRdxDeviceIoControl, KovRdxClose"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string folder = w.dir.file("install-" + std::to_string(n++));
        std::filesystem::create_directory(folder);
        ASSERT_TRUE(testsupport::copyFile(joinPath(testsupport::binDir(), kLibrary),
                                          joinPath(folder, kLibrary)));
        for (const auto& [built, beside] : c.copies)
            ASSERT_TRUE(testsupport::copyFile(joinPath(testsupport::binDir(), built),
                                              joinPath(folder, beside)));
        const std::string metrics = w.dir.file("inventory.prom");
        auto r = w.run({"--library", joinPath(folder, kLibrary), "--machine", machine,
                        "--prometheus", metrics});
        EXPECT_EQ(r.exitCode, 1) << r.err;
        EXPECT_EQ(lineCount(r.err), 1u) << r.err;
        for (const char* file : c.missing)
            EXPECT_NE(r.err.find(std::string(file) + " ("), std::string::npos) << file << r.err;
        for (const auto& [built, beside] : c.copies) {
            const bool missed = std::find(c.missing.begin(), c.missing.end(),
                                          std::string(beside)) != c.missing.end();
            if (!missed) {
                EXPECT_EQ(r.err.find(std::string(beside) + " ("), std::string::npos) << r.err;
            }
        }
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(folder), std::string::npos) << "where it was looked for: " << r.err;
        EXPECT_EQ(r.out.find("Library loaded"), std::string::npos) << r.out;
        EXPECT_EQ(testsupport::readFile(w.bag), before) << "the bag changed";
        EXPECT_EQ(linesWith(testsupport::readFile(metrics), "dovozir_inventory_success 0").size(),
                  1u);
    }

#if !defined(_WIN32)
    // Asked to run anyway, it runs: a warning names the provider, and the PCI rows are the
    // placeholder row of a library that found no PCI. (The Windows library has no PCI from
    // machine files to lose.)
    auto anyway = w.run({"--library", joinPath(w.dir.file("install-1"), kLibrary), "--machine",
                         machine, "--allow-missing-providers"});
    EXPECT_EQ(anyway.exitCode, 0) << anyway.err;
    EXPECT_EQ(linesWith(anyway.err, std::string("warning: the library goes without the "
                                                "hardware-access provider ") +
                                        kHardwareAccess)
                  .size(),
              1u)
        << anyway.err;
    EXPECT_EQ(linesWith(anyway.out, "  group 36: 1 row").size(), 1u) << anyway.out;

    // A machine that really has no PCI, with every provider there, still writes its
    // placeholder row and is not refused.
    const std::string none =
        joinPath(joinPath(joinPath(testsupport::sourceDir(), "tests"), "reliability/machines"),
                 "empty.json");
    auto empty = w.run({"--machine", none});
    EXPECT_EQ(empty.exitCode, 0) << empty.err;
    EXPECT_EQ(linesWith(empty.out, "  group 36: 1 row").size(), 1u) << empty.out;
#endif
}

// A DMIPATH that a NUL would cut short (to the folder above), or that is longer than a path
// may be (passed over, the bag would land in the current folder), is refused with one line
// naming the value and its key; no bag is written anywhere.
TEST(HostRunSafety, ADmiPathThatCannotBeTakenWholeIsRefused) {
    World w;
    std::filesystem::create_directories(joinPath(w.bags, "sub"));
    const struct {
        const char* name;
        std::string value;
        const char* says;
    } cases[] = {
        {"a NUL inside", w.bags + std::string(1, '\0') + "/sub", "holds a NUL byte at offset"},
        {"5000 characters", std::string(5000, 'd'), "is 5000 bytes long"},
        {"300 characters", std::string(300, 'd'), "is 300 bytes long"},
        {"a joined path of 256", std::string(244, 'd'), "the path is longer than the 255 bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(w.registry.setValue(c.value)) << w.registry.error();
        auto r = w.run({"--machine", example("eisa-server.json")});
        EXPECT_EQ(r.exitCode, 1) << r.err;
        ASSERT_EQ(lineCount(r.err), 1u) << r.err;
        EXPECT_NE(r.err.find("DMIPATH"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("HKEY_LOCAL_MACHINE\\SOFTWARE\\QXR\\PVL\\Parameters"),
                  std::string::npos)
            << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        for (const std::string& place :
             {w.dir.file("KOVRDMI.BAG"), w.bag, joinPath(joinPath(w.bags, "sub"), "KOVRDMI.BAG")})
            EXPECT_FALSE(testsupport::fileExists(place)) << place;
    }
}

// A machine file, dump or recording that only a variable of the environment names (left
// over from another session, say) is named in the report as such, with a warning on standard
// error that the inventory is not of this machine; each variable alike. Named on the command
// line, the same file draws no warning.
TEST(HostRunSafety, AFileNamedOnlyByTheEnvironmentIsSaidSo) {
    World w;
    const std::string dump = w.dir.file("lspci-x.txt");
    testsupport::writeFile(dump,
                           "00:00.0 Host bridge: Example Corp Device 1237\n"
                           "00: 86 80 37 12 06 00 00 00 02 00 00 06 00 00 00 00\n"
                           "10: 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00\n"
                           "20: 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00\n"
                           "30: 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00\n\n");
    const struct {
        const char* variable;
        const char* option;
        std::string file;
        const char* label;  // of the report's line
        const char* what;   // in the warning
    } cases[] = {
        {"KOV_MACHINE", "--machine", example("eisa-server.json"),
         "Machine file: ", "the machine file "},
        {"KOV_PCI_DUMP", "--pci-dump", dump, "PCI dump: ", "the PCI dump "},
        {"KOV_SMBIOS", "--smbios", example("pcie-workstation.smbios"),
         "SMBIOS dump: ", "the SMBIOS dump "},
        {"KOV_CFGMGR", "--cfgmgr",
         joinPath(joinPath(joinPath(testsupport::sourceDir(), "examples"), "cfgmgr"),
                  "pci-workstation.cfgmgr"),
         "Configuration-manager recording: ", "the configuration-manager recording "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.variable);
        const std::string said = std::string("named by the environment variable ") + c.variable +
                                 ", not on the command line: the inventory is not of this machine";
        {
            testsupport::ScopedEnv left(c.variable, c.file);
            auto r = w.run({});
            EXPECT_EQ(r.exitCode, 0) << r.err;
            EXPECT_EQ(linesWith(r.err, std::string("dovozir-host: warning: ") + c.what + c.file +
                                           " is " + said)
                          .size(),
                      1u)
                << r.err;
            EXPECT_EQ(linesWith(r.out, c.label + c.file + " (" + said + ")").size(), 1u) << r.out;
        }
        auto named = w.run({c.option, c.file});
        EXPECT_EQ(named.exitCode, 0) << named.err;
        EXPECT_EQ(named.err.find("named by the environment variable"), std::string::npos)
            << named.err;
        EXPECT_EQ(linesWith(named.out, c.label + c.file).size(), 1u) << named.out;
        EXPECT_EQ(named.out.find("not of this machine"), std::string::npos);
    }
}

#if !defined(_WIN32)
// Temporary files that runs killed while writing the metrics left in the folder are removed
// by the next run; a temporary file of a live run, and every file not of the writer's own
// name pattern, stay.
TEST(HostRunSafety, TheMetricsWriterRemovesWhatDeadRunsLeft) {
    World w;
    const std::string folder = w.dir.file("textfile");
    std::filesystem::create_directory(folder);
    // A process id that is certainly gone: a child that has ended and been waited for.
    const pid_t child = fork();
    if (child == 0) _exit(0);
    ASSERT_GT(child, 0);
    ASSERT_EQ(waitpid(child, nullptr, 0), child);
    const std::string dead = std::to_string(child);
    const std::string alive = std::to_string(getpid());

    const std::vector<std::string> removed = {".inventory.prom." + dead + ".0.tmp",
                                              ".inventory.prom." + dead + ".17.tmp"};
    const std::vector<std::string> kept = {
        ".inventory.prom." + alive + ".0.tmp",      // its process lives
        ".other.prom." + dead + ".0.tmp",           // another file's
        ".inventory.prom." + dead + ".tmp",         // not the writer's shape
        ".inventory.prom." + dead + ".0.tmp.keep",  // nor this
        "inventory.prom." + dead + ".0.tmp",        // nor this
        ".inventory.prom.x" + dead + ".0.tmp",      // nor this
        "node.prom",
    };
    for (const auto& name : removed) testsupport::writeFile(joinPath(folder, name), "left");
    for (const auto& name : kept) testsupport::writeFile(joinPath(folder, name), "other");
    // A folder of that name is not the writer's either.
    std::filesystem::create_directory(joinPath(folder, ".inventory.prom." + dead + ".1.tmp"));

    auto r = w.run({"--machine", example("eisa-server.json"), "--prometheus",
                    joinPath(folder, "inventory.prom")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    for (const auto& name : removed)
        EXPECT_FALSE(testsupport::fileExists(joinPath(folder, name))) << name;
    for (const auto& name : kept)
        EXPECT_EQ(testsupport::readFile(joinPath(folder, name)), "other") << name;
    EXPECT_TRUE(
        std::filesystem::is_directory(joinPath(folder, ".inventory.prom." + dead + ".1.tmp")));
    EXPECT_TRUE(testsupport::fileExists(joinPath(folder, "inventory.prom")));
}

// A physical slot table without entries gives no slot rows: the library answers 1 and writes
// none, and the run is done, not "group 19 is not in the bag". Rows of an earlier run are
// gone from the group.
TEST(HostRunSafety, AnEmptySlotTableIsNotALostGroup) {
    World w;
    ASSERT_EQ(w.run({"--machine", example("pci-workstation.json")}).exitCode, 0);
    std::string text = testsupport::readFile(example("pci-workstation.json"));
    const std::string machine = w.dir.file("no-slots.json");
    {
        // The example with its slot table emptied.
        auto doc = nlohmann::json::parse(text);
        doc["systemInformation"]["physicalSlots"] = {{"entries", nlohmann::json::array()}};
        testsupport::writeFile(machine, doc.dump());
    }
    auto r = w.run({"--machine", machine});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(linesWith(r.out, "group 19:").size(), 0u) << r.out;
    EXPECT_EQ(linesWith(r.out, "Result: done").size(), 1u) << r.out;
}
#endif
