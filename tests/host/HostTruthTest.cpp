// The host says only what is true: what the bag holds after a run is this run's, rows that did
// not reach the bag fail the run with the reason, bad input is refused at the door with the
// file and the key, functions the format cannot hold are listed apart.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>
#include <tuple>

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

#include "tests/host/HostProcess.h"
#include "tests/host/InventorySchema.h"
#include "tests/support/BagRows.h"
#include "tests/support/TestEnvironment.h"
#include "tools/bench/BagImageWriter.h"

using hosttest::linesWith;
using hosttest::runHost;
using testsupport::joinPath;
using testsupport::ScopedEnv;
using testsupport::ScratchDir;

namespace {

std::string machine(const std::string& name) {
    return testsupport::exampleMachinePath(name);
}

// A program's output with the carriage returns Windows puts before each line end taken out.
std::string withoutCarriageReturns(std::string text) {
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    return text;
}

// A scratch folder; on systems without a registry, a registry file naming `bagDir` as
// DMIPATH (or naming nothing, so that the bag lands in the current directory).
struct World {
    ScratchDir dir;
#if !defined(_WIN32)
    ScopedEnv registry{"DOVOZIR_REGISTRY", dir.file("registry.reg")};
#endif
    ScopedEnv noMachine{"KOV_MACHINE", ""};

    void bagIn(const std::string& bagDir) {
        testsupport::writeFile(dir.file("registry.reg"),
                               "Windows Registry Editor Version 5.00\r\n\r\n"
                               "[HKEY_LOCAL_MACHINE\\SOFTWARE\\QXR\\PVL\\Parameters]\r\n"
                               "\"DMIPATH\"=\"" +
                                   bagDir + "\"\r\n");
    }
    hosttest::HostResult run(const std::string& machineFile, std::vector<std::string> args) {
        args.insert(args.begin(), {"--machine", machineFile, "--data-dir", dir.path()});
        return runHost(args, dir.path());
    }
};

}  // namespace

#if !defined(_WIN32)
namespace {

// A report without its section of changes since the last inventory.
std::string withoutChanges(const std::string& report) {
    const std::string heading = "\nChanges since the last inventory:\n";
    const std::size_t start = report.find(heading);
    if (start == std::string::npos) return report;
    const std::size_t end = report.find("\n\n", start + heading.size());
    return report.substr(0, start) + (end == std::string::npos ? "" : report.substr(end));
}

}  // namespace

// A second machine inventoried into the same folder leaves none of the first one's rows,
// and the report takes no description from a row of another run. (The Windows library has
// no PCI source for machine files.)
TEST(HostTruth, RowsOfHardwareThatIsGoneLeaveTheBag) {
    World w;
    ASSERT_EQ(w.run(machine("pci-workstation.json"), {}).exitCode, 0);
    auto second = w.run(machine("eisa-server.json"), {});
    ASSERT_EQ(second.exitCode, 0) << second.err;
    EXPECT_EQ(linesWith(second.out, "group 36: 3 rows").size(), 1u) << second.out;
    // (The section of changes names the function by its IDs, as one added since the last
    // inventory, with no description to be wrong.)
    const auto s3 = linesWith(withoutChanges(second.out), "5333:8811");
    ASSERT_FALSE(s3.empty()) << second.out;
    for (const auto& line : s3) {
        EXPECT_EQ(line.find("ISA bridge"), std::string::npos) << line;
        EXPECT_NE(line.find("S3"), std::string::npos) << line;
    }

    // A request for group 19 alone does not write group 36: its rows lend no description.
    ASSERT_EQ(w.run(machine("pci-workstation.json"), {}).exitCode, 0);
    auto group19 = w.run(machine("eisa-server.json"), {"--group", "19"});
    ASSERT_EQ(group19.exitCode, 0) << group19.err;
    for (const auto& line : linesWith(group19.out, "5333:8811"))
        EXPECT_EQ(line.find("ISA bridge"), std::string::npos) << line;
}

// Every way the library's rows can fail to reach the bag: a non-zero exit status, one line
// naming the bag and why, and the JSON saying the same.
TEST(HostTruth, LostRowsFailTheRunWithTheReason) {
    struct Case {
        const char* name;
        std::function<std::string(World&)> arrange;  // the bag's folder
        const char* reason;
    };
    const std::vector<Case> cases = {
        {"a DMIPATH folder that does not exist",
         [](World& w) { return w.dir.file("no-such-folder"); }, "does not exist"},
        {"KOVRDMI.BAG a folder",
         [](World& w) {
             std::filesystem::create_directories(w.dir.file("bags/KOVRDMI.BAG"));
             return w.dir.file("bags");
         },
         "is a folder, not a file"},
        {"a damaged bag the store refuses",
         [](World& w) {
             std::filesystem::create_directories(w.dir.file("bags"));
             testsupport::writeFile(w.dir.file("bags/KOVRDMI.BAG"), std::string(300, '\x5A'));
             return w.dir.file("bags");
         },
         "the library refuses it"},
        {"KOVRDMI.BAG a symbolic link to another file",
         [](World& w) {
             std::filesystem::create_directories(w.dir.file("bags"));
             testsupport::writeFile(w.dir.file("other"), "");
             std::filesystem::create_symlink(w.dir.file("other"), w.dir.file("bags/KOVRDMI.BAG"));
             return w.dir.file("bags");
         },
         "is a symbolic link"},
        {"KOVRDMI.BAG a second name of another file",
         [](World& w) {
             std::filesystem::create_directories(w.dir.file("bags"));
             testsupport::writeFile(w.dir.file("other"), "");
             std::filesystem::create_hard_link(w.dir.file("other"), w.dir.file("bags/KOVRDMI.BAG"));
             return w.dir.file("bags");
         },
         "hard links"},
    };
    for (const Case& c : cases) {
        World w;
        const std::string bagDir = c.arrange(w);
        w.bagIn(bagDir);
        auto r = w.run(machine("eisa-server.json"), {});
        EXPECT_EQ(r.exitCode, 5) << c.name << "\n" << r.err;
        const auto lines = linesWith(r.err, "did not reach the bag");
        ASSERT_EQ(lines.size(), 1u) << c.name << "\n" << r.err;
        EXPECT_NE(lines[0].find(joinPath(bagDir, "KOVRDMI.BAG")), std::string::npos) << lines[0];
        EXPECT_NE(lines[0].find(c.reason), std::string::npos) << c.name << ": " << lines[0];
        EXPECT_EQ(linesWith(r.out, "Result: done").size(), 0u) << c.name;

        auto j = w.run(machine("eisa-server.json"), {"--json"});
        EXPECT_EQ(j.exitCode, 5) << c.name;
        auto doc = nlohmann::json::parse(j.out, nullptr, false);
        ASSERT_FALSE(doc.is_discarded()) << c.name << j.out;
        EXPECT_FALSE(doc["ok"].get<bool>()) << c.name;
        EXPECT_NE(doc["error"].get<std::string>().find(c.reason), std::string::npos) << c.name;
        if (std::string(c.reason) == "the library refuses it") {
            EXPECT_FALSE(doc["bag"]["storeProblems"].empty()) << c.name;
        }
    }
}

// A bag another process holds for the whole run: nothing reaches it and the host says so.
TEST(HostTruth, ABagHeldByAnotherProcessFailsTheRun) {
    World w;
    std::filesystem::create_directories(w.dir.file("bags"));
    w.bagIn(w.dir.file("bags"));
    ASSERT_EQ(w.run(machine("pci-workstation.json"), {}).exitCode, 0);
    const std::string bag = w.dir.file("bags/KOVRDMI.BAG");
    int fd = open(bag.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
    auto r = w.run(machine("eisa-server.json"), {});
    close(fd);
    EXPECT_EQ(r.exitCode, 5) << r.err;
    const auto lines = linesWith(r.err, "did not reach the bag " + bag);
    ASSERT_EQ(lines.size(), 1u) << r.err;
    EXPECT_NE(lines[0].find("another program holds it"), std::string::npos) << lines[0];
}

TEST(HostTruth, AReadOnlyDataFolderFailsTheRun) {
    if (geteuid() == 0) GTEST_SKIP() << "run as root, every folder is writable";
    World w;
    std::filesystem::create_directories(w.dir.file("ro"));
    w.bagIn(w.dir.file("ro"));
    std::filesystem::permissions(
        w.dir.file("ro"), std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    auto r = w.run(machine("eisa-server.json"), {});
    std::filesystem::permissions(w.dir.file("ro"), std::filesystem::perms::owner_all);
    EXPECT_EQ(r.exitCode, 5) << r.err;
    EXPECT_EQ(linesWith(r.err, "is not writable").size(), 1u) << r.err;
}
#endif

// Bad machine files are refused before the library is loaded, with the file and the key.
TEST(HostTruth, BadMachineFilesAreRefusedWithTheirKey) {
    const struct {
        const char* name;
        std::string text;
        const char* says;
    } cases[] = {
        {"empty", "", "is empty"},
        {"truncated", "{\"hardwareAccess\": {\"pci\": ", "not valid JSON"},
        {"garbage", "hello, machine", "not valid JSON"},
        {"not an object", "[1, 2]", "expected an object"},
        {"wrongly typed component", "{\"hardwareAccess\": 5}", "hardwareAccess"},
        {"wrongly typed field",
         "{\"hardwareAccess\": {\"pci\": {\"functions\": [{\"bus\": \"x\", \"device\": 0, "
         "\"function\": 0}]}}}",
         "hardwareAccess.pci.functions[0].bus"},
        {"too wide", "{\"systemInformation\": {\"systemConfiguration\": {\"slotCount\": 70000}}}",
         "systemInformation.systemConfiguration.slotCount"},
        // A misspelt key must not pass as a component or field left out.
        {"misspelt component", "{\"hardwarAccess\": {}}", "hardwarAccess: unknown key"},
        {"misspelt list", "{\"hardwareAccess\": {\"pci\": {\"function\": []}}}",
         "hardwareAccess.pci.function: unknown key"},
        {"key given twice", "{\"hardwareAccess\": {\"available\": true, \"available\": false}}",
         "hardwareAccess.available: is given twice"},
    };
    for (const auto& c : cases) {
        World w;
        const std::string file = w.dir.file("bad.json");
        testsupport::writeFile(file, c.text);
        auto r = w.run(file, {});
        EXPECT_EQ(r.exitCode, 1) << c.name << "\n" << r.err;
        const auto lines = linesWith(r.err, "machine file " + file);
        ASSERT_EQ(lines.size(), 1u) << c.name << "\n" << r.err;
        EXPECT_NE(lines[0].find(c.says), std::string::npos) << c.name << ": " << lines[0];
        EXPECT_EQ(r.err.find("json.exception"), std::string::npos) << c.name << ": " << r.err;
        EXPECT_EQ(r.out.find("Library loaded"), std::string::npos) << c.name;
    }
    // With --json the refusal is a document too.
    World w;
    testsupport::writeFile(w.dir.file("bad.json"), "{\"hardwareAccess\": 5}");
    auto r = w.run(w.dir.file("bad.json"), {"--json"});
    EXPECT_EQ(r.exitCode, 1);
    auto doc = nlohmann::json::parse(r.out, nullptr, false);
    ASSERT_TRUE(doc.is_object()) << r.out;
    EXPECT_FALSE(doc["ok"].get<bool>());
    EXPECT_EQ(doc["exitStatus"], 1);
    EXPECT_NE(doc["error"].get<std::string>().find("hardwareAccess"), std::string::npos);
    // The library never ran, so nothing is said of where its PCI data came from.
    EXPECT_TRUE(doc["pciSource"].is_null()) << doc["pciSource"].dump();
#if !defined(_WIN32)
    // The refusal is a document the schema describes too (the validator runs on Linux).
    EXPECT_INVENTORY_SCHEMA(r.out, w.dir.path());
#endif
}

// A file that gives neither component is a machine the contract allows, but never what its
// writer meant: the run goes on and says so, on standard error and in the report. Where no
// PCI was read, the report names the source as this system has it.
TEST(HostTruth, AMachineFileThatDescribesNothingIsWarnedOf) {
    for (const char* text : {"{}", "{\"description\": \"only words\"}"}) {
        SCOPED_TRACE(text);
        World w;
        const std::string file = w.dir.file("nothing.json");
        testsupport::writeFile(file, text);
        auto r = w.run(file, {});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        const auto lines = linesWith(r.err, "warning: the machine file " + file);
        ASSERT_EQ(lines.size(), 1u) << r.err;
        EXPECT_NE(lines[0].find("describes nothing"), std::string::npos) << lines[0];
        EXPECT_EQ(linesWith(r.out, "describes nothing").size(), 1u) << r.out;
        const auto pci = linesWith(r.out, "read by the library from: ");
        ASSERT_EQ(pci.size(), 1u) << r.out;
#if defined(_WIN32)
        EXPECT_NE(pci[0].find("KOVRDX"), std::string::npos) << pci[0];
#else
        EXPECT_EQ(r.out.find("\\\\.\\"), std::string::npos) << "a Windows device path: " << pci[0];
        EXPECT_NE(pci[0].find("libkovrdx.so"), std::string::npos) << pci[0];
#endif
    }
    // A file that describes something is not warned of.
    World w;
    auto r = w.run(machine("pci-workstation.json"), {});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err.find("describes nothing"), std::string::npos) << r.err;
}

// eisacfg.dat as the EISA gatherer walks it: an empty file, one without the signature, and a
// record that ends the walk early or leads past the file are each named on one warning line,
// with the record and its offset; the report names the file it found. Hand-made: the
// signature, then records of 18 bytes (the 14-byte header, 4 text bytes at offset 14).
TEST(HostTruth, ABrokenEisaDescriptionFileIsNamedWithItsRecord) {
    auto record = [](std::uint16_t length, std::uint16_t textLength, const char* id) {
        std::string r;
        for (std::uint16_t v : {length, textLength, std::uint16_t{14}}) {
            r += static_cast<char>(v & 0xFF);
            r += static_cast<char>(v >> 8);
        }
        r += std::string(id, 7) + '\0';
        return r + "text";
    };
    const std::string signature("SiEiSaCfG\0", 10);
    const std::string good = signature + record(18, 4, "ABC1234") + record(18, 4, "DEF5678");
    ASSERT_EQ(good.size(), 46u);
    const struct {
        const char* name;
        std::string bytes;
        const char* says;  // on the warning line; none: no warning
    } cases[] = {
        {"whole", good, nullptr},
        {"signature only", signature, nullptr},
        {"empty", "", "is empty"},
        {"garbage", "hello, this is no eisacfg.dat", "does not begin with the signature"},
        {"a cut-off header", good + "12345",
         "record 3 (at offset 0x2e) has 5 bytes, less than a record's 14-byte header"},
        {"a cut-off text", good.substr(0, 45),
         "record 2 (at offset 0x1c) has its text (4 bytes at its offset 14) past the end of the "
         "file (45 bytes)"},
        {"a zero length", signature + record(18, 4, "ABC1234") + record(0, 4, "DEF5678"),
         "record 2 (at offset 0x1c) gives its length as 0"},
        {"a length past the end", signature + record(18, 4, "ABC1234") + record(40, 4, "DEF5678"),
         "record 2 (at offset 0x1c) gives its length as 40, past the end of the file (46 bytes)"},
        {"a text too long", signature + record(18, 200, "ABC1234"),
         "record 1 (at offset 0xa) gives a text of 200 bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        World w;
        const std::string file = w.dir.file("eisacfg.dat");
        testsupport::writeFile(file, c.bytes);
        auto r = w.run(machine("pci-workstation.json"), {});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        const auto report = linesWith(r.out, "EISA description file: " + file);
        ASSERT_EQ(report.size(), 1u) << r.out;
        const auto warned = linesWith(r.err, "warning: the EISA description file " + file);
        if (!c.says) {
            EXPECT_TRUE(warned.empty()) << r.err;
            EXPECT_NE(
                report[0].find(c.bytes.size() == 10 ? "0 product records" : "2 product records"),
                std::string::npos)
                << report[0];
            continue;
        }
        ASSERT_EQ(warned.size(), 1u) << r.err;
        EXPECT_NE(warned[0].find(c.says), std::string::npos) << warned[0];
        EXPECT_NE(report[0].find(c.says), std::string::npos) << report[0];
    }
    // Without the file the report says so and nothing is warned of.
    World w;
    auto r = w.run(machine("pci-workstation.json"), {});
    EXPECT_EQ(linesWith(r.out, "EISA description file: none (").size(), 1u) << r.out;
    EXPECT_EQ(r.err.find("EISA description file"), std::string::npos) << r.err;
}

#if !defined(_WIN32)
// The shipped service's runs, in its order, on the EISA server: its bag ends with every EISA
// row and EISA slot described from eisacfg.dat (a plain run alone leaves them empty).
TEST(HostTruth, TheServicesRunsDescribeTheEisaRows) {
    World w;
    ScopedEnv machineFile{"KOV_MACHINE", machine("eisa-server.json")};
    const std::string eisacfg = joinPath(testsupport::binDir(), "eisacfg");
    auto made = hosttest::runProgram(
        eisacfg,
        {joinPath(joinPath(testsupport::sourceDir(), "examples"), "eisacfg.txt"), "-o",
         w.dir.file("eisacfg.dat")},
        w.dir.path());
    ASSERT_EQ(made.exitCode, 0) << made.err;
    const std::string unit = testsupport::readFile(
        joinPath(joinPath(joinPath(testsupport::sourceDir(), "examples"), "systemd"),
                 "dovozir-inventory.service"));
    std::size_t runs = 0;
    for (const std::string& line : linesWith(unit, "ExecStart=")) {
        std::istringstream words(line.substr(line.find('=') + 1));
        std::vector<std::string> args;
        for (std::string word; words >> word;) {
            const std::string state = "/var/lib/dovozir";
            if (word.rfind(state, 0) == 0) word = w.dir.path() + word.substr(state.size());
            args.push_back(word);
        }
        ASSERT_EQ(args.front(), "/usr/bin/dovozir-host") << line;
        args.erase(args.begin());
        auto r = runHost(args, w.dir.path());
        EXPECT_EQ(r.exitCode, 0) << line << "\n" << r.err;
        ++runs;
    }
    ASSERT_GT(runs, 0u);
    auto dump = runHost({"bag", "dump", w.dir.file("KOVRDMI.BAG")}, w.dir.path());
    ASSERT_EQ(dump.exitCode, 0) << dump.err;
    // Each card is named twice: in its EISA row (group 37) and in its slot's row (group 19).
    for (const char* card : {"Bus-master SCSI host adapter", "Caching SCSI RAID controller",
                             "10 Mbit/s Ethernet adapter"})
        EXPECT_EQ(linesWith(dump.out, "display string = \"" + std::string(card) + "\"").size(), 2u)
            << card << "\n"
            << dump.out;
}
#endif

#if !defined(_WIN32)
// A device, or a file larger than its kind may be, is refused at once, named on one line, for
// each file the host reads a machine from; nothing runs.
TEST(HostTruth, DevicesAndHugeFilesAreNotMachines) {
    struct Case {
        const char* option;
        const char* kind;  // how the message names such a file
        std::uintmax_t limit;
        const char* limitText;
    } cases[] = {
        {"--machine", "machine file", 16u << 20, "is larger than 16 MiB"},
        {"--pci-dump", "PCI dump", 16u << 20, "is larger than 16 MiB"},
        {"--smbios", "SMBIOS dump", 2u << 20, "is larger than 2 MiB"},
        {"--cfgmgr", "configuration-manager recording", 16u << 20, "is larger than 16 MiB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.option);
        World w;
        auto run = [&](const std::string& path) {
            return runHost({c.option, path, "--data-dir", w.dir.path()}, w.dir.path());
        };
        auto zero = run("/dev/zero");
        EXPECT_EQ(zero.exitCode, 1);
        EXPECT_EQ(linesWith(zero.err, std::string(c.kind) + " /dev/zero").size(), 1u) << zero.err;
        EXPECT_EQ(linesWith(zero.err, "is a character device").size(), 1u) << zero.err;

        // Sparse: one byte over the limit, never read.
        const std::string huge = w.dir.file("huge");
        testsupport::writeFile(huge, "{}");
        std::filesystem::resize_file(huge, c.limit + 1);
        auto big = run(huge);
        EXPECT_EQ(big.exitCode, 1);
        const auto lines = linesWith(big.err, std::string(c.kind) + " " + huge);
        ASSERT_EQ(lines.size(), 1u) << big.err;
        EXPECT_NE(lines[0].find(c.limitText), std::string::npos) << lines[0];
        EXPECT_EQ(big.out.find("Library loaded"), std::string::npos);
    }
}
#endif

// A machine file named by KOV_MACHINE is taken, checked and named like one given on the
// command line.
TEST(HostTruth, AMachineFileFromTheEnvironmentIsNamed) {
    World w;
    {
        ScopedEnv env("KOV_MACHINE", machine("eisa-server.json"));
        auto r = runHost({"--data-dir", w.dir.path(), "--json"}, w.dir.path());
        ASSERT_EQ(r.exitCode, 0) << r.err;
        auto doc = nlohmann::json::parse(r.out);
        EXPECT_EQ(doc["machineFile"], machine("eisa-server.json"));
        EXPECT_EQ(doc["machineFileSource"], "KOV_MACHINE");
        auto text = runHost({"--data-dir", w.dir.path()}, w.dir.path());
        EXPECT_EQ(linesWith(text.out, "Machine file: " + machine("eisa-server.json") +
                                          " (named by the environment variable KOV_MACHINE")
                      .size(),
                  1u)
            << text.out;
    }
    const std::string bad = w.dir.file("left-over.json");
    testsupport::writeFile(bad, "{");
    ScopedEnv env("KOV_MACHINE", bad);
    auto r = runHost({"--data-dir", w.dir.path()}, w.dir.path());
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(linesWith(r.err, "named by the environment variable KOV_MACHINE").size(), 1u)
        << r.err;
}

#if !defined(_WIN32)
// A bag that holds 5,000 rows of another program: the run's report and JSON say what they say
// for a bag of the run's rows alone, and one line more for the other group. The other rows
// stay, and the bag stays sound. (The bag's folder is named by the registry file.)
TEST(HostTruth, OtherProgramsRowsChangeNothingInTheReport) {
    World w;
    std::filesystem::create_directories(w.dir.file("alone"));
    std::filesystem::create_directories(w.dir.file("shared"));
    const std::string sharedBag = joinPath(w.dir.file("shared"), "KOVRDMI.BAG");
    ASSERT_TRUE(bench::writeBagWithRows(sharedBag, 5000));
    struct Runs {
        std::string text, json;
    };
    auto runIn = [&](const std::string& folder) {
        w.bagIn(w.dir.file(folder));
        Runs r;
        for (std::string* out : {&r.text, &r.json}) {
            auto run = w.run(machine("eisa-server.json"), out == &r.json
                                                              ? std::vector<std::string>{"--json"}
                                                              : std::vector<std::string>{});
            EXPECT_EQ(run.exitCode, 0) << folder << "\n" << run.err;
            *out = run.out;
            for (std::size_t at; (at = out->find(w.dir.file(folder))) != std::string::npos;)
                out->replace(at, w.dir.file(folder).size(), "<bag folder>");
        }
        return r;
    };
    const Runs alone = runIn("alone");
    Runs shared = runIn("shared");

    const std::string line = "  group 99: 5000 rows, not written by this run\n";
    const std::size_t at = shared.text.find(line);
    ASSERT_NE(at, std::string::npos) << shared.text;
    shared.text.erase(at, line.size());
    EXPECT_EQ(shared.text, alone.text);

    auto a = nlohmann::json::parse(alone.json);
    auto b = nlohmann::json::parse(shared.json);
    EXPECT_EQ(b["bag"]["rowsPerGroup"]["99"], 5000);
    b["bag"]["rowsPerGroup"].erase("99");
    EXPECT_EQ(b, a);

    EXPECT_EQ(bagrows::Bag(sharedBag).rowsOf(99).size(), 5000u);
    auto check = runHost({"bag", "check", sharedBag}, w.dir.path());
    EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
}
#endif

// 96 functions on bus 0 and one on each of buses 1 to 7: the format keeps 15 of bus 0 and
// buses 0 to 4; the host lists the 84 others apart.
TEST(HostTruth, FunctionsBeyondTheFormatAreListedApart) {
    World w;
    nlohmann::json functions = nlohmann::json::array();
    for (int device = 0; device < 12; ++device)
        for (int fn = 0; fn < 8; ++fn)
            functions.push_back({{"bus", 0},
                                 {"device", device},
                                 {"function", fn},
                                 {"vendorId", "0x8086"},
                                 {"deviceId", 0x1000 + device * 8 + fn},
                                 {"baseClass", 8}});
    for (int bus = 1; bus <= 7; ++bus)
        functions.push_back({{"bus", bus},
                             {"device", 0},
                             {"function", 0},
                             {"vendorId", "0x10de"},
                             {"deviceId", 0x2000 + bus},
                             {"baseClass", 3}});
    const std::string file = w.dir.file("many.json");
    testsupport::writeFile(
        file, nlohmann::json{{"hardwareAccess", {{"pci", {{"functions", functions}}}}}}.dump());
    auto r = w.run(file, {});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(linesWith(r.out, "  84 of 103 beyond the library's data").size(), 1u) << r.out;
    EXPECT_EQ(linesWith(r.out,
                        "left out of the library's data: 81 on bus 00, 1 on bus 05, 1 on "
                        "bus 06, 1 on bus 07")
                  .size(),
              1u)
        << r.out;
    // Every function one a line as lspci -nn prints it, those beyond the format marked.
    for (const auto& [address, ids, reason] :
         {std::tuple{"00:01.6 ", "[8086:100e]", ""},  // the 15th of bus 00: held
          std::tuple{"00:01.7 ", "[8086:100f]", "bus 00 has more than 15 functions"},
          std::tuple{"07:00.0 ", "[10de:2007]", "bus 07 is beyond bus 04"}}) {
        const auto lines = linesWith(r.out, std::string("  ") + address);
        ASSERT_FALSE(lines.empty()) << address << r.out;
        const std::string& line = lines.back();
        EXPECT_NE(line.find(ids), std::string::npos) << line;
        if (*reason)
            EXPECT_NE(line.find(std::string("[beyond the library's data: ") + reason + "]"),
                      std::string::npos)
                << line;
        else
            EXPECT_EQ(line.find("beyond"), std::string::npos) << line;
    }

    auto j = w.run(file, {"--json"});
    auto doc = nlohmann::json::parse(j.out);
    const auto& beyond = doc["beyondFormat"];
    EXPECT_TRUE(beyond["outsideLibraryData"].get<bool>());
    ASSERT_EQ(beyond["functions"].size(), 84u);
    EXPECT_EQ(beyond["functions"][0]["address"], "00:01.7");
    EXPECT_EQ(beyond["functions"][83]["address"], "07:00.0");
}

TEST(HostTruth, ArgumentsAndSubcommandsAreCheckedAndNamed) {
    World w;
    // Every value of --group is checked alike, and every usage error is one line that names
    // the program, with status 2 and nothing run.
    for (const char* value : {"99", "", "0", "abc", "7 ", "036", "-1", "19x"}) {
        auto group = w.run(machine("eisa-server.json"), {"--group", value});
        EXPECT_EQ(group.exitCode, 2) << '"' << value << '"';
        EXPECT_EQ(withoutCarriageReturns(group.err),
                  std::string("dovozir-host: --group: \"") + value +
                      "\" is not a group the library writes (7, 19, 35, 36 or 37)\n");
        EXPECT_EQ(group.out.find("Library:"), std::string::npos) << group.out;
    }
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--group="}, {"--frobnicate"}, {"--json", "extra"}}) {
        auto r = runHost(args, w.dir.path());
        EXPECT_EQ(r.exitCode, 2) << args.front();
        EXPECT_EQ(r.err.rfind("dovozir-host: ", 0), 0u) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
    auto version = runHost({"--version"}, w.dir.path());
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.out.rfind("dovozir-host ", 0), 0u) << version.out;
    EXPECT_EQ(version.err, "");

    auto frob = runHost({"bag", "frob", "x"}, w.dir.path());
    EXPECT_EQ(frob.exitCode, 2);
    EXPECT_NE(frob.err.find("unknown subcommand \"frob\""), std::string::npos) << frob.err;

    const std::string notBag = w.dir.file("garbage.json");
    testsupport::writeFile(notBag, "{\"this\": \"is no bag\"}\n");
    for (const char* sub : {"dump", "check"}) {
        auto r = runHost({"bag", sub, notBag}, w.dir.path());
        EXPECT_EQ(r.exitCode, 4) << sub;
        EXPECT_EQ(linesWith(r.err, notBag + " is not a sound bag").size(), 1u) << sub << r.err;
    }
}

TEST(HostTruth, FailuresAreNotCalledDone) {
    World w;
    // --save-packets into a place below a file: the reason on standard error, status 1.
    testsupport::writeFile(w.dir.file("a-file"), "x");
    auto save = w.run(machine("eisa-server.json"), {"--save-packets", w.dir.file("a-file/pk")});
    EXPECT_EQ(save.exitCode, 1);
    EXPECT_EQ(linesWith(save.out, "Result: done").size(), 0u) << save.out;
    EXPECT_EQ(linesWith(save.err, "--save-packets: cannot").size(), 1u) << save.err;

    // A description file that is garbage is reported as such.
    testsupport::writeFile(w.dir.file("adapter.dat"), "this is not a description file\n");
    auto dat = w.run(machine("option-select-machine.json"), {});
    EXPECT_EQ(linesWith(dat.err, "adapter.dat cannot be parsed").size(), 1u) << dat.err;
    EXPECT_EQ(linesWith(dat.out, "Description file: read").size(), 0u) << dat.out;
}

#if !defined(_WIN32)
// scripts/inventory.sh takes every path relative to the caller's folder, in both forms.
TEST(HostTruth, InventoryScriptTakesPathsRelativeToTheCaller) {
    World w;
    const std::string script =
        joinPath(joinPath(testsupport::sourceDir(), "scripts"), "inventory.sh");
    ScopedEnv useBuiltHost("DOVOZIR_HOST", hosttest::hostProgram());
    testsupport::copyFile(machine("eisa-server.json"), w.dir.file("m.json"));
    std::filesystem::create_directories(w.dir.file("rel"));
    auto r = hosttest::runProgram(
        script, {"--machine=m.json", "--data-dir", "rel", "--save-packets=mypk"}, w.dir.path());
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(testsupport::fileExists(w.dir.file("mypk/PCIInfo.bin"))) << r.out << r.err;
    EXPECT_TRUE(testsupport::fileExists(w.dir.file("rel/KOVRDMI.BAG"))) << r.out;
    auto dump = hosttest::runProgram(script, {"bag", "dump", "rel/KOVRDMI.BAG"}, w.dir.path());
    EXPECT_EQ(dump.exitCode, 0) << dump.err;
    EXPECT_NE(dump.out.find("Group 36"), std::string::npos) << dump.out;
}
#endif
