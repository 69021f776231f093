// The configuration manager's device tree turned into bridge bus numbers: each PCI-to-PCI
// bridge's emulated header gives its own bus, the lowest bus right below it and the highest
// bus anywhere below it, so that a slot naming a port resolves to the bus behind it; a
// recording written of the nodes reads back to the same nodes and the same headers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "formats/cfgmgr/CfgmgrRecording.h"
#include "formats/cfgmgr/CfgmgrRecordingWriter.h"
#include "formats/cfgmgr/EmulatedPciHeader.h"
#include "providers/kovsys32/CfgmgrPciTopology.h"
#include "providers/machine/SlotResolution.h"

using machine::PciAddress;

namespace {

constexpr const char* kRoot = "ACPI\\PNP0A08\\0";

PciAddress at(unsigned bus, unsigned device, unsigned function = 0) {
    PciAddress a;
    a.bus = static_cast<std::uint8_t>(bus);
    a.device = static_cast<std::uint8_t>(device);
    a.function = static_cast<std::uint8_t>(function);
    return a;
}

CfgmgrDevice pci(const std::string& id, const std::string& cc, unsigned bus, unsigned device,
                 const std::string& parent, unsigned function = 0) {
    CfgmgrDevice n;
    n.instanceId = id;
    n.hardwareIds = {"PCI\\VEN_8086&DEV_1234&CC_" + cc};
    n.busNumber = bus;
    n.address = device << 16 | function;
    n.parent = parent;
    return n;
}

// A root port at 00:1c.0 with a switch behind it (upstream port on bus 2, two downstream
// ports on bus 3), a card on bus 4 behind the first downstream port, the second empty; a
// second root port at 00:1d.0 with a card on bus 5, its parent named in lower case.
std::vector<CfgmgrDevice> machineWithSwitch() {
    return {
        pci("PCI\\RP1\\0", "060400", 0, 0x1C, kRoot),
        pci("PCI\\UP\\0", "060400", 2, 0, "PCI\\RP1\\0"),
        pci("PCI\\DOWN1\\0", "060400", 3, 0, "PCI\\UP\\0"),
        pci("PCI\\DOWN2\\0", "060400", 3, 1, "PCI\\UP\\0"),
        pci("PCI\\CARD\\0", "020000", 4, 0, "PCI\\DOWN1\\0"),
        pci("PCI\\RP2\\0", "060400", 0, 0x1D, kRoot),
        pci("PCI\\CARD2\\0", "010802", 5, 0, "pci\\rp2\\0"),
    };
}

struct Buses {
    PciAddress bridge;
    unsigned primary, secondary, subordinate;
};

TEST(DeviceTree, BridgesCarryTheBusesBelowThem) {
    const auto headers = emulated::pciHeaders(machineWithSwitch());
    const Buses expected[] = {
        {at(0, 0x1C), 0, 2, 4},  // the whole switch and its card lie below
        {at(2, 0), 2, 3, 4},    {at(3, 0), 3, 4, 4},
        {at(3, 1), 0, 0, 0},  // nothing below: not numbered
        {at(0, 0x1D), 0, 5, 5},
    };
    for (const Buses& b : expected) {
        SCOPED_TRACE(std::to_string(b.bridge.bus) + ":" + std::to_string(b.bridge.device));
        const auto& h = headers.at(b.bridge);
        EXPECT_EQ(h[0x0E], 1);  // still a bridge header
        EXPECT_EQ(h[0x18], b.primary);
        EXPECT_EQ(h[0x19], b.secondary);
        EXPECT_EQ(h[0x1A], b.subordinate);
    }
    // An endpoint's header holds no bus numbers (its subsystem IDs would be there otherwise).
    EXPECT_EQ(headers.at(at(4, 0))[0x19], 0);
}

TEST(DeviceTree, ATreeThatLoopsOrNamesNoKnownParentEnds) {
    // Each names the other as its parent: the walk ends, and each is the other's child.
    std::vector<CfgmgrDevice> nodes = {pci("PCI\\A\\0", "060400", 1, 0, "PCI\\B\\0"),
                                       pci("PCI\\B\\0", "060400", 2, 0, "PCI\\A\\0"),
                                       pci("PCI\\C\\0", "060400", 3, 0, "PCI\\NOWHERE\\0")};
    const auto headers = emulated::pciHeaders(nodes);
    EXPECT_EQ(headers.at(at(1, 0))[0x19], 2);
    EXPECT_EQ(headers.at(at(2, 0))[0x19], 1);
    EXPECT_EQ(headers.at(at(3, 0))[0x19], 0);
    // A node below another segment's bridge does not number it.
    nodes = {pci("PCI\\S1\\0", "060400", 0x100, 1, kRoot),
             pci("PCI\\X\\0", "020000", 7, 0, "PCI\\S1\\0")};
    EXPECT_EQ(emulated::pciHeadersOfEverySegment(nodes).at({1, at(0, 1)})[0x19], 0);
}

TEST(DeviceTree, SlotsResolveThroughTheirPort) {
    const CfgmgrPciTopology topology(machineWithSwitch());
    const machine::SlotPort rootPort = machine::slotPort(topology, at(0, 0x1C));
    EXPECT_EQ(rootPort.kind, machine::PortKind::Port);
    EXPECT_EQ(rootPort.secondaryBus, 2);
    EXPECT_EQ(machine::slotPort(topology, at(3, 1)).kind, machine::PortKind::NotNumbered);
    EXPECT_EQ(machine::slotPort(topology, at(4, 0)).kind, machine::PortKind::NotABridge);

    machine::PhysicalSlot slot;
    slot.typeBits = kSlotTypePci;
    slot.pciBus = 0;
    slot.deviceMask = 1u << 0x1C;
    ASSERT_TRUE(machine::resolveSlotPort(slot, 0, topology));
    EXPECT_EQ(slot.pciBus, 2);
    EXPECT_EQ(slot.deviceMask, 1u);
}

TEST(DeviceTree, ARecordingWrittenOfTheNodesReadsBackToThem) {
    std::vector<CfgmgrDevice> nodes = machineWithSwitch();
    CfgmgrDevice& card = nodes[4];
    card.compatibleIds = {"PCI\\VEN_8086&CC_0200"};
    card.irqs = {16, 300};
    card.ports = {{0xE000, 0xE01F}};
    card.memory = {{0xF7F00000, 0xF7F0FFFF}, {0x3800000000ULL, 0x38000FFFFFULL}};
    card.deviceType = 2;
    card.currentLinkSpeed = 3;
    card.currentLinkWidth = 4;
    card.maxLinkSpeed = 4;
    card.maxLinkWidth = 8;
    CfgmgrDevice gone;
    gone.instanceId = "PCI\\VEN_10EC&DEV_8168\\GONE";
    gone.present = false;
    nodes.push_back(gone);
    CfgmgrDevice broken = pci("PCI\\LINE\nBREAK\\0", "020000", 6, 0, kRoot);
    nodes.push_back(broken);

    cfgmgr::RecordingError error;
    const auto back = cfgmgr::parseRecording(cfgmgr::cfgmgrRecordingText(nodes), error);
    ASSERT_TRUE(back) << error.line << ": " << error.what;
    ASSERT_EQ(back->size(), nodes.size());
    for (std::size_t i = 0; i + 1 < nodes.size(); ++i) {
        const CfgmgrDevice &a = nodes[i], &b = (*back)[i];
        SCOPED_TRACE(a.instanceId);
        EXPECT_EQ(b.instanceId, a.instanceId);
        EXPECT_EQ(b.present, a.present);
        EXPECT_EQ(b.hardwareIds, a.hardwareIds);
        EXPECT_EQ(b.compatibleIds, a.compatibleIds);
        EXPECT_EQ(b.busNumber, a.busNumber);
        EXPECT_EQ(b.address, a.address);
        EXPECT_EQ(b.irqs, a.irqs);
        EXPECT_EQ(b.ports, a.ports);
        EXPECT_EQ(b.memory, a.memory);
        EXPECT_EQ(b.deviceType, a.deviceType);
        EXPECT_EQ(b.currentLinkSpeed, a.currentLinkSpeed);
        EXPECT_EQ(b.currentLinkWidth, a.currentLinkWidth);
        EXPECT_EQ(b.maxLinkSpeed, a.maxLinkSpeed);
        EXPECT_EQ(b.maxLinkWidth, a.maxLinkWidth);
        EXPECT_EQ(b.parent, a.parent);
    }
    // A line break in a value stays on its line.
    EXPECT_EQ(back->back().instanceId, "PCI\\LINE BREAK\\0");
    EXPECT_EQ(emulated::pciHeaders(*back), emulated::pciHeaders(nodes));
}

}  // namespace
