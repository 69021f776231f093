// A machine recorded with --record and replayed with --replay, as a user does it: this machine
// (Linux: its sysfs tree; under Wine: the few device nodes its configuration manager lists)
// replays to the packets and bag rows of its live run; a Windows recording the test puts
// together (a device tree with link properties, and an SMBIOS table) replays with the slots
// followed through their ports; and, run by the Windows build's tests, the Windows host
// under Wine replays both to the same packets and rows as the Linux host.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "formats/smbios/SmbiosRecording.h"
#include "tests/host/HostProcess.h"
#include "tests/support/RegistrySetup.h"
#include "tests/support/TestEnvironment.h"

using nlohmann::json;
using testsupport::joinPath;
using testsupport::ScratchDir;

namespace {

namespace fs = std::filesystem;

std::string example(const std::string& folder, const std::string& file) {
    return joinPath(joinPath(joinPath(testsupport::sourceDir(), "examples"), folder), file);
}

struct Inventory {
    std::map<std::string, std::string> packets;  // by gatherer name
    json groups;                                 // the bag's rows, as bag dump gives them
    json document;                               // the run's JSON document
};

// One run of `program` (the host, or a command that starts it) with a bag of its own in the
// folder the registry names: the test's own registry, or (`wineRegistry`) the key in the Wine
// prefix that `program` runs in.
Inventory inventory(const std::vector<std::string>& program, std::vector<std::string> args,
                    const std::string& what, bool wineRegistry = false) {
    SCOPED_TRACE(what);
    ScratchDir dir(false);
    std::optional<testsupport::RegistrySetup> registry;
    if (wineRegistry) {
        const std::string key = "HKLM\\SOFTWARE\\QXR\\PVL\\Parameters";
        auto set = hosttest::runProgram(
            program.front(), {"reg", "add", key, "/v", "DMIPATH", "/d", dir.path(), "/f"},
            dir.path());
        EXPECT_EQ(set.exitCode, 0) << set.err;
    } else {
        registry.emplace();
        EXPECT_TRUE(registry->setValue(dir.path())) << registry->error();
    }
    args.insert(args.end(),
                {"--data-dir", dir.path(), "--json", "--save-packets", dir.file("packets")});
    std::vector<std::string> all(program.begin() + 1, program.end());
    all.insert(all.end(), args.begin(), args.end());
    auto run = hosttest::runProgram(program.front(), all, dir.path());
    EXPECT_EQ(run.exitCode, 0) << run.err;
    Inventory inv;
    inv.document = json::parse(run.out, nullptr, false);
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir.file("packets"), ec))
        inv.packets[entry.path().stem().string()] = testsupport::readFile(entry.path().string());
    std::vector<std::string> dumpArgs(program.begin() + 1, program.end());
    dumpArgs.insert(dumpArgs.end(), {"bag", "dump", "--json", dir.file("KOVRDMI.BAG")});
    auto dump = hosttest::runProgram(program.front(), dumpArgs, dir.path());
    EXPECT_EQ(dump.exitCode, 0) << dump.err;
    json bag = json::parse(dump.out, nullptr, false);
    if (!bag.is_discarded()) inv.groups = bag["groups"];
    if (wineRegistry)
        hosttest::runProgram(program.front(), {"reg", "delete", "HKLM\\SOFTWARE\\QXR", "/f"},
                             dir.path());
    return inv;
}

Inventory hostInventory(std::vector<std::string> args, const std::string& what) {
    return inventory({hosttest::hostProgram()}, std::move(args), what);
}

void expectSame(const Inventory& a, const Inventory& b) {
    EXPECT_FALSE(a.packets.empty());
    EXPECT_FALSE(a.groups.empty());
    EXPECT_EQ(a.packets, b.packets);
    EXPECT_EQ(a.groups, b.groups);
}

json manifestOf(const std::string& folder) {
    return json::parse(testsupport::readFile(joinPath(folder, "manifest.json")), nullptr, false);
}

std::vector<std::uint8_t> hexBytes(const std::string& text) {
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i + 1 < text.size();) {
        if (text[i] == ' ') {
            ++i;
            continue;
        }
        bytes.push_back(static_cast<std::uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
        i += 2;
    }
    return bytes;
}

// The example PCI Express machine as a Windows recording: its configuration manager's nodes
// (with their parents and link properties) and its firmware's SMBIOS table as a dump.
void windowsRecording(const std::string& folder) {
    fs::create_directory(folder);
    testsupport::copyFile(example("cfgmgr", "pcie-links.cfgmgr"), joinPath(folder, "nodes.txt"));
    const json machine = json::parse(testsupport::readFile(example("machines", "pcie-links.json")));
    std::vector<std::uint8_t> table;
    for (const auto& s : machine["systemInformation"]["smbiosTable"]) {
        const auto b = hexBytes(s.get<std::string>());
        table.insert(table.end(), b.begin(), b.end());
    }
    const auto dump = smbios::smbiosDumpBin(table, {3, 2, 0});
    testsupport::writeFile(joinPath(folder, "table.bin"), std::string(dump.begin(), dump.end()));
    const json manifest = {
        {"format", "dovozir machine recording 1"},
        {"system", "Windows"},
        {"files", {{"cfgmgrRecording", "nodes.txt"}, {"smbiosDump", "table.bin"}}}};
    testsupport::writeFile(joinPath(folder, "manifest.json"), manifest.dump());
}

TEST(RecordReplay, ThisMachineReplaysToItsLiveInventory) {
    ScratchDir dir(false);
    const std::string folder = dir.file("recorded");
    auto record = hosttest::runHost({"--record", folder}, dir.path());
    ASSERT_EQ(record.exitCode, 0) << record.err;
    const json manifest = manifestOf(folder);
    ASSERT_FALSE(manifest.is_discarded());
#if defined(_WIN32)
    EXPECT_EQ(manifest["files"]["cfgmgrRecording"], "cfgmgr.txt");
#else
    EXPECT_EQ(manifest["files"]["pciDump"], "pci.txt");
#endif
    EXPECT_EQ(manifest["files"]["smbiosDump"], "smbios.bin");

    const Inventory live = hostInventory({}, "live");
    const Inventory replayed = hostInventory({"--replay", folder}, "replayed");
    expectSame(live, replayed);

    // A folder that holds a recording is not recorded over.
    auto again = hosttest::runHost({"--record", folder}, dir.path());
    EXPECT_EQ(again.exitCode, 1);
    EXPECT_NE(again.err.find("exists and is not empty"), std::string::npos) << again.err;
}

TEST(RecordReplay, AWindowsRecordingFollowsSlotsThroughItsTree) {
    ScratchDir dir(false);
    windowsRecording(dir.file("windows"));
    const Inventory replayed = hostInventory({"--replay", dir.file("windows")}, "replayed");
    const Inventory machine =
        hostInventory({"--machine", example("machines", "pcie-links.json")}, "machine file");
    const json& slots = replayed.document["firmwareSlots"]["slots"];
    const json& own = machine.document["firmwareSlots"]["slots"];
    ASSERT_EQ(slots.size(), 5u);
    ASSERT_EQ(own.size(), 5u);
    // The three ports with a card below them lead to it as the machine's own bus numbers do;
    // the two without hold no node the tree could number.
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(slots[i]["library"]["followedPort"], true);
        EXPECT_EQ(slots[i]["library"], own[i]["library"]);
    }
    for (int i = 3; i < 5; ++i) EXPECT_EQ(slots[i]["library"]["followedPort"], false) << i;
    // The links from the recording's link properties, judged against their port.
    auto judged = [](const Inventory& inv) {
        std::vector<json> links;
        for (const json& f : inv.document["pciLinks"]["functions"])
            if (f["capability"] == "read" && !f["port"].is_null())
                links.push_back({f["address"], f["port"], f["currentWidth"], f["maxWidth"],
                                 f["currentSpeedCode"], f["maxSpeedCode"], f["findings"]});
        return links;
    };
    EXPECT_FALSE(judged(replayed).empty());
    EXPECT_EQ(judged(replayed), judged(machine));
    // Given as the two inputs it maps to, the recording gives the same inventory.
    expectSame(replayed, hostInventory({"--cfgmgr", joinPath(dir.file("windows"), "nodes.txt"),
                                        "--smbios", joinPath(dir.file("windows"), "table.bin")},
                                       "the inputs"));
}

#if !defined(_WIN32)
// The Windows host to compare with, and a way to run it under Wine: DOVOZIR_WINDOWS_HOST
// names it when the Windows build's tests run this test (both builds then current, and the
// Wine prefix theirs alone).
std::vector<std::string> windowsHost() {
    const char* exe = std::getenv("DOVOZIR_WINDOWS_HOST");
    if (!exe || !*exe) return {};
    return {joinPath(joinPath(testsupport::sourceDir(), "scripts"), "wine-run.sh"), exe};
}

TEST(RecordReplay, TheWindowsHostReplaysBothAsTheLinuxHostDoes) {
    const std::vector<std::string> windows = windowsHost();
    if (windows.empty())
        GTEST_SKIP() << "the Windows build's tests run this one, naming their host in "
                        "DOVOZIR_WINDOWS_HOST";
    ScratchDir dir(false);
    const std::string linux = dir.file("linux");
    auto record = hosttest::runHost({"--record", linux}, dir.path());
    ASSERT_EQ(record.exitCode, 0) << record.err;
    windowsRecording(dir.file("windows"));
    // The key is the test's own while it runs; one that is there already belongs to another.
    auto query =
        hosttest::runProgram(windows.front(), {"reg", "query", "HKLM\\SOFTWARE\\QXR"}, dir.path());
    if (query.exitCode == 0) GTEST_SKIP() << "the Wine prefix holds a registry key of another test";
    for (const std::string& folder : {linux, dir.file("windows")}) {
        SCOPED_TRACE(folder);
        const Inventory here = hostInventory({"--replay", folder}, "Linux host");
        std::vector<std::string> wine = windows;
        const Inventory there = inventory(wine, {"--replay", folder}, "Windows host", true);
        expectSame(here, there);
        EXPECT_EQ(here.document["firmwareSlots"]["slots"],
                  there.document["firmwareSlots"]["slots"]);
    }
}
#endif

}  // namespace
