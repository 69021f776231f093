// Slot addresses that name the slot's own port (a PCI-to-PCI bridge) resolved to the card
// behind it, for each source of the PCI topology: a machine file's PCI functions, the live
// sysfs tree (a fake one here), and through the firmware's SMBIOS table and a machine file
// the way KOVSYS32 builds its physical slot block.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/ByteOrder.h"
#include "formats/machine/JsonDocument.h"
#include "formats/machine/SystemInformation.h"
#include "providers/kovsys32/LiveSystemInformation.h"
#include "providers/kovsys32/SysfsPciTopology.h"
#include "providers/machine/PciTopology.h"
#include "providers/machine/SlotResolution.h"
#include "tests/support/SmbiosTableBuilder.h"
#include "tests/support/TestEnvironment.h"

using machine::Bytes;
using Json = nlohmann::json;

// A document built here, as a machine file would hold it.
static machine::SystemInformation parsed(const Json& value) {
    const machine::JsonDocument doc(value.dump());
    return machine::parseSystemInformation(doc.root(), "systemInformation");
}
using machine::PhysicalSlot;
using testsupport::devfn;
using testsupport::SmbiosSlot;
using testsupport::SmbiosTableBuilder;

namespace {

// A function's 64-byte header: IDs, class, header type and, for a bridge, its bus numbers.
Bytes header(std::uint16_t vendor, std::uint8_t baseClass, std::uint8_t subClass,
             std::uint8_t headerType = 0, std::uint8_t primary = 0, std::uint8_t secondary = 0,
             std::uint8_t subordinate = 0) {
    Bytes c(64, 0);
    le::put16(c.data(), 0, vendor);
    le::put16(c.data(), 2, 0x1000);
    c[0x0A] = subClass;
    c[0x0B] = baseClass;
    c[0x0E] = headerType;
    if ((headerType & 0x7F) == 1) {
        c[0x18] = primary;
        c[0x19] = secondary;
        c[0x1A] = subordinate;
    }
    return c;
}

Bytes bridge(std::uint8_t primary, std::uint8_t secondary, std::uint8_t subordinate) {
    return header(0x8086, 0x06, 0x04, 0x01, primary, secondary, subordinate);
}

// A bridge whose header holds a PCI Express capability at 0x40 with this device/port type.
Bytes pcieBridge(std::uint8_t primary, std::uint8_t secondary, unsigned portType) {
    Bytes c = bridge(primary, secondary, secondary);
    c.resize(256, 0);
    le::put16(c.data(), 0x06, 0x0010);  // capability list
    c[0x34] = 0x40;
    c[0x40] = 0x10;  // PCI Express
    c[0x41] = 0x00;  // the last capability
    le::put16(c.data(), 0x42, static_cast<std::uint16_t>(0x0002 | portType << 4));
    return c;
}

machine::PciAddress at(std::uint32_t bus, std::uint8_t device, std::uint8_t function = 0) {
    machine::PciAddress a;
    a.bus = bus;
    a.device = device;
    a.function = function;
    return a;
}

// A machine of root ports, one with nothing behind it, one with an NVMe drive, a network
// card addressed directly, a port whose secondary bus lies above 4, a port whose buses are
// not numbered, and a PCI Express switch on a card (its upstream port in a slot).
machine::HardwareAccess rootPortMachine() {
    machine::PciSpace pci;
    pci.functions[at(0, 0)] = header(0x8086, 0x06, 0x00);
    pci.functions[at(0, 0x1C, 0)] = bridge(0, 1, 1);  // empty slot
    pci.functions[at(0, 0x1C, 4)] = bridge(0, 2, 2);
    pci.functions[at(2, 0)] = header(0x144D, 0x01, 0x08);  // NVMe behind 00:1c.4
    pci.functions[at(0, 0x0B)] = header(0x10B7, 0x02, 0x00);
    pci.functions[at(0, 0x01)] = bridge(0, 7, 7);
    pci.functions[at(7, 0)] = header(0x10DE, 0x03, 0x00);
    pci.functions[at(0, 0x02)] = bridge(0, 0, 0);
    pci.functions[at(0, 0x03)] = pcieBridge(0, 3, 4);  // a root port saying so
    pci.functions[at(3, 0)] = header(0x15B3, 0x02, 0x00);
    pci.functions[at(0, 0x04)] = pcieBridge(0, 4, 5);  // an upstream port: on the card
    pci.buses = {0, 1, 2, 3, 4, 7};
    machine::HardwareAccess hw;
    hw.pci = pci;
    return hw;
}

PhysicalSlot pciSlot(std::uint16_t bus, unsigned device) {
    PhysicalSlot s;
    s.typeBits = 0x10;
    s.pciBus = bus;
    s.deviceMask = 1u << device;
    s.width = 0x0D;
    return s;
}

std::uint16_t entryBus(const Bytes& block, std::size_t i) {
    return le::get16(block.data(), 10 + 19 * i + 6);
}
std::uint32_t entryMask(const Bytes& block, std::size_t i) {
    return le::get32(block.data(), 10 + 19 * i + 8);
}
std::uint32_t entryWidth(const Bytes& block, std::size_t i) {
    return le::get32(block.data(), 10 + 19 * i + 12);
}

}  // namespace

TEST(SlotResolution, APortIsFollowedToDeviceZeroOfItsSecondaryBus) {
    const machine::HardwareAccessTopology topology(rootPortMachine());
    struct Case {
        const char* what;
        PhysicalSlot slot;
        std::uint8_t function;
        bool changed;
        std::uint16_t bus;
        std::uint32_t mask;
    } cases[] = {
        {"an empty root port", pciSlot(0, 0x1C), 0, true, 1, 1},
        {"a root port with a card: the function decides which port", pciSlot(0, 0x1C), 4, true, 2,
         1},
        {"a card addressed directly", pciSlot(0, 0x0B), 0, false, 0, 1u << 0x0B},
        {"a secondary bus above 4 stays as it is", pciSlot(0, 0x01), 0, false, 0, 1u << 1},
        {"a bridge whose buses are not numbered", pciSlot(0, 0x02), 0, false, 0, 1u << 2},
        {"a root port by its PCI Express capability", pciSlot(0, 0x03), 0, true, 3, 1},
        {"an upstream switch port is on the card", pciSlot(0, 0x04), 0, false, 0, 1u << 4},
        {"nothing answers at the address", pciSlot(0, 0x1F), 0, false, 0, 1u << 0x1F},
        {"a bus that does not exist", pciSlot(5, 0), 0, false, 5, 1},
        {"the host bridge is no PCI-to-PCI bridge", pciSlot(0, 0), 0, false, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PhysicalSlot s = c.slot;
        EXPECT_EQ(machine::resolveSlotPort(s, c.function, topology), c.changed);
        EXPECT_EQ(s.pciBus, c.bus);
        EXPECT_EQ(s.deviceMask, c.mask);
        EXPECT_EQ(s.width, 0x0Du) << "the other fields stay";
        EXPECT_EQ(s.typeBits, 0x10u);
    }

    // Entries that do not name one PCI device are not looked at.
    PhysicalSlot two = pciSlot(0, 0x1C);
    two.deviceMask |= 1u << 0x0B;
    EXPECT_FALSE(machine::resolveSlotPort(two, 0, topology));
    PhysicalSlot eisa = pciSlot(0, 0x1C);
    eisa.typeBits = 0x04;
    EXPECT_FALSE(machine::resolveSlotPort(eisa, 0, topology));
    PhysicalSlot none = pciSlot(0, 0);
    none.deviceMask = 0;
    EXPECT_FALSE(machine::resolveSlotPort(none, 0, topology));
}

TEST(SlotResolution, AFunctionThatDoesNotAnswerBesideOnesThatDoNamesNothing) {
    const machine::HardwareAccessTopology topology(rootPortMachine());
    struct Case {
        const char* what;
        PhysicalSlot slot;
        std::uint8_t function;
        bool dropped;
    } cases[] = {
        {"00:1c.5, where 00:1c.0 and 00:1c.4 answer", pciSlot(0, 0x1C), 5, true},
        {"00:1c.4 answers", pciSlot(0, 0x1C), 4, false},
        {"no function of 00:1f answers: the gatherer sees that by itself", pciSlot(0, 0x1F), 3,
         false},
        {"00:0b.1 beside a single-function card", pciSlot(0, 0x0B), 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PhysicalSlot s = c.slot;
        EXPECT_EQ(machine::dropAbsentFunction(s, c.function, topology), c.dropped);
        EXPECT_EQ(s.deviceMask, c.dropped ? 0u : c.slot.deviceMask);
        EXPECT_EQ(s.nothingAtAddress, c.dropped);
        EXPECT_EQ(s.pciBus, c.slot.pciBus);
    }

    // Through the firmware's table: the entry names no device and says so in byte 18, beside
    // the firmware's usage; the slot at 00:1c.4 is followed to its drive as before.
    SmbiosTableBuilder t;
    t.slot({"J1", 0xB6, 0x0D, 3, 1, 0, 0, devfn(0x1C, 5)})
        .slot({"J2", 0xB6, 0x0D, 4, 2, 0, 0, devfn(0x1C, 4)})
        .end();
    machine::SystemInformation info = systemInformationFromSmbios(t.bytes(), &topology);
    ASSERT_TRUE(info.physicalSlots);
    const Bytes& b = *info.physicalSlots;
    EXPECT_EQ(entryMask(b, 0), 0u);
    EXPECT_EQ(b[10 + 18], 0x83) << "available, and nothing at the address";
    EXPECT_EQ(entryBus(b, 1), 2);
    EXPECT_EQ(entryMask(b, 1), 1u);
    EXPECT_EQ(b[10 + 19 + 18], 0x04) << "in use";
}

TEST(SlotResolution, OnlyTheSlotsOwnPortOfAMultiLevelSwitchIsFollowed) {
    // Root port 00:03.0 -> bus 1: the switch's upstream port 01:00.0 -> bus 2: downstream
    // ports 02:00.0 (a card on bus 3) and 02:01.0 (nothing on bus 4).
    machine::PciSpace pci;
    pci.functions[at(0, 3)] = bridge(0, 1, 4);
    pci.functions[at(1, 0)] = bridge(1, 2, 4);
    pci.functions[at(2, 0)] = bridge(2, 3, 3);
    pci.functions[at(2, 1)] = bridge(2, 4, 4);
    pci.functions[at(3, 0)] = header(0x8086, 0x02, 0x00);
    pci.buses = {0, 1, 2, 3, 4};
    machine::HardwareAccess hw;
    hw.pci = pci;
    const machine::HardwareAccessTopology topology(hw);

    PhysicalSlot root = pciSlot(0, 3);
    ASSERT_TRUE(machine::resolveSlotPort(root, 0, topology));
    EXPECT_EQ(root.pciBus, 1) << "one step: the upstream port, not the downstream ports";
    EXPECT_EQ(root.deviceMask, 1u);
    PhysicalSlot down = pciSlot(2, 0);
    ASSERT_TRUE(machine::resolveSlotPort(down, 0, topology));
    EXPECT_EQ(down.pciBus, 3);
    PhysicalSlot emptyDown = pciSlot(2, 1);
    ASSERT_TRUE(machine::resolveSlotPort(emptyDown, 0, topology));
    EXPECT_EQ(emptyDown.pciBus, 4);
}

TEST(SlotResolution, TheFirmwaresTableThroughATopology) {
    SmbiosTableBuilder t;
    t.slot({"SLOT1 (empty port)", 0xB6, 0x0D, 3, 1, 0, 0, devfn(0x1C, 0)})
        .slot({"SLOT2 (NVMe)", 0xBB, 0x0A, 4, 2, 0, 0, devfn(0x1C, 4)})
        .slot({"SLOT3 (card)", 0x06, 0x05, 4, 3, 0, 0, devfn(0x0B, 0)})
        .slot({"SLOT4 (bus 7)", 0xB6, 0x0D, 4, 4, 0, 0, devfn(0x01, 0)})
        .slot({"SLOT5 (root bus)", 0xB6, 0x0D, 4, 5, 0, 0, 0xFF})
        .slot({"SLOT6 (segment 1)", 0xB6, 0x0D, 4, 6, 1, 0, devfn(0x1C, 0)})
        .end();
    const machine::HardwareAccessTopology topology(rootPortMachine());
    machine::SystemInformation resolved = systemInformationFromSmbios(t.bytes(), &topology);
    machine::SystemInformation plain = systemInformationFromSmbios(t.bytes());
    ASSERT_TRUE(resolved.physicalSlots && plain.physicalSlots);
    const Bytes& r = *resolved.physicalSlots;
    const Bytes& p = *plain.physicalSlots;
    ASSERT_EQ(r.size(), p.size());
    struct Expect {
        std::uint16_t bus;
        std::uint32_t mask;
    } expected[] = {{1, 1}, {2, 1}, {0, 1u << 0x0B}, {0, 1u << 1}, {0, 0}, {0, 0}};
    for (std::size_t i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(entryBus(r, i), expected[i].bus);
        EXPECT_EQ(entryMask(r, i), expected[i].mask);
        EXPECT_EQ(entryWidth(r, i), entryWidth(p, i));
    }
    // Only the addresses of the first two entries differ from the unresolved block.
    for (std::size_t b = 0; b < r.size(); ++b) {
        const bool address =
            b >= 10 && (b - 10) % 19 >= 6 && (b - 10) % 19 < 12 && (b - 10) / 19 < 2;
        if (!address) {
            EXPECT_EQ(r[b], p[b]) << "byte " << b;
        }
    }
    EXPECT_EQ(entryBus(p, 0), 0);
    EXPECT_EQ(entryMask(p, 1), 1u << 0x1C);
}

TEST(SlotResolution, AMachineFilesTableAndEntriesThroughItsOwnFunctions) {
    SmbiosTableBuilder t;
    t.slot({"PCIE1", 0xB6, 0x0D, 3, 1, 0, 0, devfn(0x1C, 0)})
        .slot({"PCIE2", 0xBB, 0x0A, 4, 2, 0, 0, devfn(0x1C, 4)})
        .end();
    const machine::HardwareAccessTopology topology(rootPortMachine());

    // The table gives the block and the slot count where the file gives neither.
    Json table = {{"smbiosTable", {testsupport::hexString(t.bytes())}}};
    machine::SystemInformation info = parsed(table);
    ASSERT_TRUE(info.smbiosTable);
    EXPECT_FALSE(info.physicalSlots);
    completeSystemInformation(info, &topology);
    ASSERT_TRUE(info.physicalSlots && info.systemConfiguration);
    EXPECT_EQ(le::get16(info.physicalSlots->data(), 2), 2);
    EXPECT_EQ(entryBus(*info.physicalSlots, 0), 1);
    EXPECT_EQ(entryBus(*info.physicalSlots, 1), 2);
    EXPECT_EQ(le::get16(info.systemConfiguration->data(), 46), 2);

    // Entries given as fields: function 0 of their device; the layout is kept.
    Json fields = {
        {"physicalSlots",
         {{"stride", 21},
          {"wordH", 7},
          {"entries",
           {{{"typeBits", 16}, {"pciBus", 0}, {"deviceMask", "0x10000000"}, {"width", 13}},
            {{"typeBits", 16}, {"pciBus", 0}, {"deviceMask", "0x800"}, {"width", 5}}}}}},
        {"smbiosTable", testsupport::hexString(t.bytes())},
        {"systemConfiguration", {{"slotCount", 9}}}};
    machine::SystemInformation given = parsed(fields);
    const Bytes before = *given.physicalSlots;
    completeSystemInformation(given, &topology);
    const Bytes& after = *given.physicalSlots;
    ASSERT_EQ(after.size(), before.size());
    EXPECT_EQ(le::get16(after.data(), 10 + 6), 1) << "00:1c.0 resolved to bus 1";
    EXPECT_EQ(le::get32(after.data(), 10 + 8), 1u);
    EXPECT_EQ(le::get16(after.data(), 8), 7) << "word H kept";
    EXPECT_EQ(Bytes(after.begin() + 31, after.end()), Bytes(before.begin() + 31, before.end()))
        << "the card's entry is unchanged";
    EXPECT_EQ(le::get16(given.systemConfiguration->data(), 46), 9) << "the file's own count";

    // Without a topology nothing changes; a raw block is never touched.
    machine::SystemInformation alone = parsed(fields);
    completeSystemInformation(alone, nullptr);
    EXPECT_EQ(*alone.physicalSlots, before);
    Json raw = {{"physicalSlots", {{"raw", testsupport::hexString(before)}}}};
    machine::SystemInformation rawInfo = parsed(raw);
    completeSystemInformation(rawInfo, &topology);
    EXPECT_EQ(*rawInfo.physicalSlots, before);
}

TEST(SlotResolution, TheLiveSysfsTree) {
    testsupport::ScratchDir root(false);
    namespace fs = std::filesystem;
    auto function = [&](const char* name, const Bytes& config, int secondaryFile = -1) {
        fs::path dir = fs::path(root.path()) / "bus" / "pci" / "devices" / name;
        fs::create_directories(dir);
        std::ofstream(dir / "config", std::ios::binary)
            .write(reinterpret_cast<const char*>(config.data()),
                   static_cast<std::streamsize>(config.size()));
        if (secondaryFile >= 0)
            std::ofstream(dir / "secondary_bus_number") << secondaryFile << '\n';
    };
    function("0000:00:1c.0", bridge(0, 1, 1), 1);
    function("0000:00:1c.4", bridge(0, 2, 2));  // no secondary_bus_number: byte 0x19
    function("0000:02:00.0", header(0x144D, 0x01, 0x08));
    function("0000:00:0b.0", header(0x10B7, 0x02, 0x00));
    function("0000:00:01.0", bridge(0, 3, 3), 9);  // the kernel renumbered it above 4
    function("0000:00:02.0", Bytes{0x86});         // too short to be a function

    SysfsPciTopology sysfs(root.path());
    EXPECT_TRUE(sysfs.configuration(at(0, 0x1C, 4)));
    EXPECT_FALSE(sysfs.configuration(at(0, 0x1C, 1)));
    EXPECT_FALSE(sysfs.configuration(at(0, 2)));
    EXPECT_FALSE(sysfs.configuration(at(300, 0)));
    EXPECT_EQ(machine::slotPort(sysfs, at(0, 1)).secondaryBus, 9);

    SmbiosTableBuilder t;
    t.slot({"J1", 0xB6, 0x0D, 3, 1, 0, 0, devfn(0x1C, 0)})
        .slot({"J2", 0xB6, 0x0D, 4, 2, 0, 0, devfn(0x1C, 4)})
        .slot({"J3", 0x06, 0x05, 4, 3, 0, 0, devfn(0x0B, 0)})
        .slot({"J4", 0xB6, 0x0D, 4, 4, 0, 0, devfn(0x01, 0)})
        .end();
    machine::SystemInformation info = systemInformationFromSmbios(t.bytes(), &sysfs);
    ASSERT_TRUE(info.physicalSlots);
    const Bytes& b = *info.physicalSlots;
    EXPECT_EQ(entryBus(b, 0), 1);
    EXPECT_EQ(entryMask(b, 0), 1u);
    EXPECT_EQ(entryBus(b, 1), 2);
    EXPECT_EQ(entryMask(b, 1), 1u);
    EXPECT_EQ(entryBus(b, 2), 0);
    EXPECT_EQ(entryMask(b, 2), 1u << 0x0B);
    EXPECT_EQ(entryBus(b, 3), 0) << "the kernel's bus 9 is above 4";
    EXPECT_EQ(entryMask(b, 3), 1u << 1);
}
