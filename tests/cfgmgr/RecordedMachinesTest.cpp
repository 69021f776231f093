// Recorded configuration-manager property sets through the built library and the real
// hardware-access provider (libkovrdx.so; KOVRDX.DLL under Wine): each recording in
// examples/cfgmgr must give the PCIInfo packet that the same machine's machine file gives,
// as far as the emulated headers can tell: the functions, their places, IDs, classes and
// revisions.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "tests/pci/PciMachine.h"
#include "tests/support/RecordedMachines.h"

using nlohmann::json;
using pcitest::PciMachine;
using testsupport::joinPath;
using testsupport::ScopedEnv;

namespace {

std::string example(const std::string& folder, const std::string& file) {
    return joinPath(joinPath(joinPath(testsupport::sourceDir(), "examples"), folder), file);
}

json readJson(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return json::parse(text.str(), nullptr, false);
}

// The functions of a packet, one line each, in packet order.
std::vector<std::string> functions(const json& packet) {
    std::vector<std::string> out;
    for (const auto& bus : packet["buses"])
        for (const auto& f : bus["functions"]) {
            std::ostringstream line;
            line << std::hex << "bus " << bus["busNumber"].get<int>() << " device "
                 << f["deviceNumber"].get<int>() << ": " << f["vendorId"].get<int>() << ":"
                 << f["deviceId"].get<int>() << " class " << f["baseClass"].get<int>() << "."
                 << f["subClass"].get<int>() << "." << f["progIf"].get<int>() << " rev "
                 << f["revisionId"].get<int>();
            out.push_back(line.str());
        }
    return out;
}

// How many functions the gatherer keeps of a machine file: those on buses 0 to 4, at most 15
// a bus.
std::size_t keptFunctions(const json& machine) {
    if (!machine.contains("hardwareAccess") || !machine["hardwareAccess"].contains("pci")) return 0;
    int perBus[5] = {};
    std::size_t kept = 0;
    for (const auto& f : machine["hardwareAccess"]["pci"]["functions"]) {
        int bus = f["bus"].get<int>();
        if (bus <= 4 && perBus[bus]++ < 15) ++kept;
    }
    return kept;
}

struct Inventory {
    std::uint32_t length = 0;
    json packet;
    std::vector<std::string> trace;

    // The provider's OPEN line of the call trace.
    std::string open() const {
        for (const auto& line : trace)
            if (line.rfind("OPEN ", 0) == 0) return line;
        return "(no OPEN in the trace)";
    }
};

Inventory inventory(PciMachine& run) {
    Inventory out;
    EXPECT_TRUE(run.ok()) << run.error();
    if (!run.ok()) return out;
    EXPECT_EQ(run.update(), 1);
    out.length = run.vuzi().GetDataBufLen(run.index(), nullptr, 0);
    out.packet = run.packetJson();
    out.trace = run.traceLines();
    return out;
}

class RecordedMachines : public ::testing::TestWithParam<std::string> {};

}  // namespace

TEST_P(RecordedMachines, GiveThePacketOfTheirMachineFile) {
    const std::string name = GetParam();
    json machine = readJson(example("machines", name + ".json"));
    ASSERT_FALSE(machine.is_discarded()) << name;

    Inventory fromMachine, fromRecording;
    {
        testsupport::ScopedUnset noRecording("KOV_CFGMGR");
        PciMachine run(machine);
        fromMachine = inventory(run);
    }
    {
        ScopedEnv recording("KOV_CFGMGR", example("cfgmgr", name + ".cfgmgr"));
        PciMachine run(nullptr);
        fromRecording = inventory(run);
    }
    EXPECT_NE(fromRecording.open().find("source=cfgmgr:"), std::string::npos)
        << fromRecording.open();

    const std::size_t kept = keptFunctions(machine);
    EXPECT_EQ(fromRecording.length, fromMachine.length);
    if (kept == 0) {
        EXPECT_EQ(fromMachine.length, 0u);
        return;
    }
    ASSERT_EQ(fromMachine.length, 2750u);
    EXPECT_EQ(functions(fromMachine.packet).size(), kept);
    EXPECT_EQ(functions(fromRecording.packet), functions(fromMachine.packet));
    EXPECT_EQ(fromRecording.packet["lastBus"], fromMachine.packet["lastBus"]);
    ASSERT_EQ(fromRecording.packet["buses"].size(), fromMachine.packet["buses"].size());
    for (std::size_t b = 0; b < fromMachine.packet["buses"].size(); ++b) {
        EXPECT_EQ(fromRecording.packet["buses"][b]["busNumber"],
                  fromMachine.packet["buses"][b]["busNumber"]);
        EXPECT_EQ(fromRecording.packet["buses"][b]["deviceCount"],
                  fromMachine.packet["buses"][b]["deviceCount"]);
    }
}

INSTANTIATE_TEST_SUITE_P(Examples, RecordedMachines, testsupport::recordedMachines(),
                         testsupport::machineTestName);

TEST(RecordedCfgmgr, AMachineFileStillComesFirst) {
    ScopedEnv recording("KOV_CFGMGR", example("cfgmgr", "z77-desktop.cfgmgr"));
    PciMachine run(readJson(example("machines", "eisa-server.json")));
    Inventory got = inventory(run);
    EXPECT_NE(got.open().find("machine.json"), std::string::npos) << got.open();
    ASSERT_EQ(got.length, 2750u);
    EXPECT_EQ(got.packet["buses"][0]["functions"][0]["vendorId"], 0x8086);
    EXPECT_EQ(got.packet["buses"][0]["functions"][0]["deviceId"], 0x04A3);
}

TEST(RecordedCfgmgr, ABrokenRecordingLeavesTheDeviceUnavailable) {
    testsupport::ScratchDir dir(false);
    testsupport::writeFile(dir.file("broken.cfgmgr"),
                           "dovozir configuration-manager recording 1\n"
                           "[PCI\\VEN_8086&DEV_1237\\0]\nBusNumber=zero\n");
    ScopedEnv recording("KOV_CFGMGR", dir.file("broken.cfgmgr"));
    PciMachine run(nullptr);
    Inventory got = inventory(run);
    EXPECT_EQ(got.length, 0u);
    EXPECT_NE(got.open().find("result=-1"), std::string::npos) << got.open();
    for (const auto& line : got.trace) EXPECT_NE(line.rfind("IOCTL", 0), 0u) << line;
}
