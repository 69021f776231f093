// The inventory command on every configuration-manager recording, as a user runs it (under
// Wine the real KOVRDX.DLL answers from the recording): the run, the bag check on the bag it
// wrote, and the group-36 rows against the same machine's machine file.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "tests/host/HostProcess.h"
#include "tests/support/RecordedMachines.h"
#include "tests/support/RegistrySetup.h"
#include "tests/support/TestEnvironment.h"

using nlohmann::json;
using testsupport::joinPath;
using testsupport::ScratchDir;

namespace {

std::string example(const std::string& folder, const std::string& file) {
    return joinPath(joinPath(joinPath(testsupport::sourceDir(), "examples"), folder), file);
}

std::string hex4(unsigned v) {
    char text[8];
    std::snprintf(text, sizeof text, "%04X", v & 0xFFFF);
    return text;
}

unsigned number(const json& v) {
    return v.is_string() ? static_cast<unsigned>(std::stoul(v.get<std::string>(), nullptr, 0))
                         : v.get<unsigned>();
}

json readMachine(const std::string& machineFile) {
    std::ifstream in(machineFile, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return json::parse(text.str());
}

// A function's vendor or device ID: its header field, or the two bytes at `offset` of the
// configuration bytes the file gives in its place.
unsigned idOf(const json& f, const char* field, std::size_t offset) {
    if (!f.contains("config")) return number(f[field]);
    std::string hex;
    for (char c : f["config"].get<std::string>())
        if (c != ' ') hex += c;
    return static_cast<unsigned>(
        std::stoul(hex.substr(offset * 2 + 2, 2) + hex.substr(offset * 2, 2), nullptr, 16));
}

// What the group-36 rows of a machine file's functions hold, in row order: vendor, device,
// bus and device number (the functions on buses 0 to 4, at most 15 a bus, in probe order).
std::vector<std::string> expectedRows(const std::string& machineFile) {
    json machine = readMachine(machineFile);
    std::vector<std::string> rows;
    if (!machine.contains("hardwareAccess") || !machine["hardwareAccess"].contains("pci"))
        return rows;
    int perBus[5] = {};
    for (const auto& f : machine["hardwareAccess"]["pci"]["functions"]) {
        unsigned bus = number(f["bus"]);
        if (bus > 4 || perBus[bus]++ >= 15) continue;
        rows.push_back(hex4(idOf(f, "vendorId", 0)) + ":" + hex4(idOf(f, "deviceId", 2)) + " bus " +
                       std::to_string(bus) + " device " + hex4(number(f["device"])));
    }
    return rows;
}

// The places "bus:device.function" of a machine file's functions that the packet holds.
std::vector<std::string> expectedPlaces(const std::string& machineFile) {
    json machine = readMachine(machineFile);
    std::vector<std::string> places;
    int perBus[5] = {};
    for (const auto& f : machine["hardwareAccess"]["pci"]["functions"]) {
        unsigned bus = number(f["bus"]);
        if (bus > 4 || perBus[bus]++ >= 15) continue;
        places.push_back(std::to_string(bus) + ":" + std::to_string(number(f["device"])) + "." +
                         std::to_string(number(f["function"])));
    }
    return places;
}

std::string attribute(const json& row, int id) {
    for (const auto& a : row["attributes"])
        if (a["id"] == id)
            return a["value"].is_string() ? a["value"].get<std::string>()
                                          : std::to_string(a["value"].get<long long>());
    return "<none>";
}

class RecordedInventory : public ::testing::TestWithParam<std::string> {};

}  // namespace

TEST_P(RecordedInventory, RunsChecksAndWritesTheMachinesRows) {
    const std::string name = GetParam();
    ScratchDir dir;
    testsupport::RegistrySetup registry;
    ASSERT_TRUE(registry.setValue(dir.path())) << registry.error();
    std::vector<std::string> args = {"--data-dir", dir.path(), "--json", "--cfgmgr",
                                     example("cfgmgr", name + ".cfgmgr")};
    auto run = hosttest::runHost(args, dir.path());
    ASSERT_EQ(run.exitCode, 0) << run.err << run.out.substr(0, 400);
    json doc = json::parse(run.out, nullptr, false);
    ASSERT_FALSE(doc.is_discarded()) << run.out.substr(0, 400);
    EXPECT_EQ(doc["pciSource"]["kind"], "cfgmgr-recorded") << doc["pciSource"].dump();
    EXPECT_TRUE(doc["pciSource"]["emulated"].get<bool>());
    EXPECT_TRUE(doc["pciSource"]["notGiven"].contains("status"));

    std::string bag = doc["bag"]["path"];
    EXPECT_EQ(bag, dir.file("KOVRDMI.BAG"));
    auto check = hosttest::runHost({"bag", "check", bag}, dir.path());
    EXPECT_EQ(check.exitCode, 0) << check.out << check.err;

    auto dump = hosttest::runHost({"bag", "dump", "--json", bag}, dir.path());
    ASSERT_EQ(dump.exitCode, 0) << dump.err;
    json contents = json::parse(dump.out, nullptr, false);
    ASSERT_FALSE(contents.is_discarded());
    std::vector<std::string> rows;
    bool placeholder = false;
    for (const auto& g : contents["groups"])
        if (g["id"] == 36)
            for (const auto& row : g["rows"]) {
                if (attribute(row, 6) == "-1" || attribute(row, 6) == "4294967295") {
                    placeholder = true;
                    continue;
                }
                rows.push_back(attribute(row, 4) + ":" + attribute(row, 5) + " bus " +
                               attribute(row, 6) + " device " + attribute(row, 7));
            }
    std::vector<std::string> expected = expectedRows(example("machines", name + ".json"));
    EXPECT_EQ(rows, expected);
    EXPECT_EQ(placeholder, expected.empty());
}

INSTANTIATE_TEST_SUITE_P(Examples, RecordedInventory, testsupport::recordedMachines(),
                         testsupport::machineTestName);

// The packet holds neither function numbers nor subsystem IDs: the host reads them back
// through the provider that answered the library (under Wine KOVRDX.DLL, standing in for the
// device). The laptop's bridges at 00:1c are functions 0, 1, 3 and 4, which the order of the
// records alone would number 0 to 3; a bridge's emulated header holds no subsystem IDs.
TEST(RecordedInventory, FunctionNumbersAndSubsystemsAreReadBackThroughTheProvider) {
    ScratchDir dir;
    testsupport::RegistrySetup registry;
    ASSERT_TRUE(registry.setValue(dir.path())) << registry.error();
    auto run = hosttest::runHost(
        {"--data-dir", dir.path(), "--json", "--cfgmgr", example("cfgmgr", "qm67-laptop.cfgmgr")},
        dir.path());
    ASSERT_EQ(run.exitCode, 0) << run.err << run.out.substr(0, 400);
    json doc = json::parse(run.out, nullptr, false);
    ASSERT_FALSE(doc.is_discarded()) << run.out.substr(0, 400);
    std::vector<std::string> places;
    std::map<std::string, json> subsystems;
    for (const auto& p : doc["packets"])
        if (p.contains("decoded") && p["decoded"].is_object() && p["decoded"].contains("buses"))
            for (const auto& b : p["decoded"]["buses"])
                for (const auto& f : b["functions"]) {
                    ASSERT_TRUE(f["function"].is_number()) << f.dump();
                    std::string place = std::to_string(b["busNumber"].get<unsigned>()) + ":" +
                                        std::to_string(f["deviceNumber"].get<unsigned>()) + "." +
                                        std::to_string(f["function"].get<unsigned>());
                    places.push_back(place);
                    subsystems[place] = {f["subsystemVendorId"], f["subsystemId"]};
                }
    EXPECT_EQ(places, expectedPlaces(example("machines", "qm67-laptop.json")));
    EXPECT_EQ(subsystems["0:0.0"], json({0x17AA, 0x21DA}));
    EXPECT_EQ(subsystems["0:28.3"], json({nullptr, nullptr}));
}

TEST(RecordedInventory, TheDmiDrivenRequestForGroup36) {
    ScratchDir dir;
    testsupport::RegistrySetup registry;
    ASSERT_TRUE(registry.setValue(dir.path())) << registry.error();
    auto run = hosttest::runHost({"--data-dir", dir.path(), "--group", "36", "--verbose",
                                  "--cfgmgr", example("cfgmgr", "qm67-laptop.cfgmgr")},
                                 dir.path());
    ASSERT_EQ(run.exitCode, 0) << run.err << run.out;
    EXPECT_NE(run.out.find("VUZI_GetDataBufLen(1, 0, 0) -> 2750"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("read by the library from: emulated configuration headers"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("    interruptPin: always 0"), std::string::npos) << run.out;
    auto check = hosttest::runHost({"bag", "check", dir.file("KOVRDMI.BAG")}, dir.path());
    EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
}
