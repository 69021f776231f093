// The PCI Express example machine three ways: its machine file alone; its PCI functions from a
// machine file and its firmware's table from the dmidecode dump (--smbios); and both recorded,
// the table as that dump and the PCI functions as an `lspci -x` listing (--pci-dump). The slot
// ports are followed the same way in each: the same packets, and the same firmware view.
#include <gtest/gtest.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "formats/machine/HardwareAccess.h"
#include "tests/host/HostProcess.h"
#include "tests/support/TestEnvironment.h"

using nlohmann::json;
using testsupport::joinPath;

namespace {

std::string machines(const std::string& name) {
    return testsupport::exampleMachinePath(name);
}

// The `lspci -x` text of every function a machine file's `hardwareAccess` lists.
std::string lspciListing(const json& hardwareAccess) {
    const machine::JsonDocument doc(hardwareAccess.dump());
    machine::HardwareAccess hw = machine::parseHardwareAccess(doc.root(), "hardwareAccess");
    std::string text;
    for (const auto& [address, config] : hw.pci->functions) {
        char line[64];
        std::snprintf(line, sizeof line, "%02x:%02x.%x Device\n", address.bus, address.device,
                      address.function);
        text += line;
        for (std::size_t row = 0; row < config.size(); row += 16) {
            std::snprintf(line, sizeof line, "%02zx:", row);
            text += line;
            for (std::size_t i = row; i < row + 16 && i < config.size(); ++i) {
                std::snprintf(line, sizeof line, " %02x", config[i]);
                text += line;
            }
            text += '\n';
        }
        text += '\n';
    }
    return text;
}

struct Inventory {
    std::string layout, pci;
    json firmwareSlots;
};

Inventory inventory(const std::vector<std::string>& sources, const std::string& name) {
    testsupport::ScratchDir dir(false);
    testsupport::ScopedEnv registry("DOVOZIR_REGISTRY", dir.file("registry.reg"));
    std::vector<std::string> args = {"--data-dir", dir.path(), "--json", "--save-packets",
                                     dir.file("packets")};
    args.insert(args.end(), sources.begin(), sources.end());
    auto r = hosttest::runHost(args, dir.path());
    EXPECT_EQ(r.exitCode, 0) << name << ": " << r.err;
    Inventory run;
    run.layout = testsupport::readFile(joinPath(dir.file("packets"), "DetailedLayoutInfo.bin"));
    run.pci = testsupport::readFile(joinPath(dir.file("packets"), "PCIInfo.bin"));
    json doc = json::parse(r.out, nullptr, false);
    if (!doc.is_discarded()) run.firmwareSlots = doc["firmwareSlots"]["slots"];
    return run;
}

}  // namespace

TEST(SlotPortsThroughRecordings, TheSameSlotsFromTheDumpsAsFromTheMachineFile) {
    const std::string file = machines("pcie-workstation.json");
    const std::string dump = machines("pcie-workstation.smbios");
    json machine = json::parse(testsupport::readFile(file));

    testsupport::ScratchDir dir(false);
    json hardwareOnly = {{"hardwareAccess", machine["hardwareAccess"]}};
    testsupport::writeFile(dir.file("hardware.json"), hardwareOnly.dump());
    testsupport::writeFile(dir.file("lspci.txt"), lspciListing(machine["hardwareAccess"]));

    const Inventory own = inventory({"--machine", file}, "machine file");
    ASSERT_FALSE(own.layout.empty());
    ASSERT_EQ(own.firmwareSlots.size(), 8u);
    const Inventory withDump =
        inventory({"--machine", dir.file("hardware.json"), "--smbios", dump}, "--smbios");
    const Inventory recorded =
        inventory({"--smbios", dump, "--pci-dump", dir.file("lspci.txt")}, "both recorded");
    for (const Inventory* r : {&withDump, &recorded}) {
        EXPECT_EQ(r->layout, own.layout) << "the slot entries, ports followed";
        EXPECT_EQ(r->pci, own.pci);
        EXPECT_EQ(r->firmwareSlots, own.firmwareSlots);
    }
    // The slot behind its empty port and the drive behind its own read as in the machine file.
    EXPECT_EQ(recorded.firmwareSlots[1]["library"]["usageName"], "empty");
    EXPECT_EQ(recorded.firmwareSlots[0]["library"]["followedPort"], true);
}
