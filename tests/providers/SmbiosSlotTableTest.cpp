// The live source of KOVSYS32: SMBIOS System Slots structures become the physical slot block
// and the system configuration's slot count. Tables are built here, structure by structure.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "base/ByteOrder.h"
#include "providers/kovsys32/LiveSystemInformation.h"
#include "providers/kovsys32/SmbiosSlotTable.h"
#include "tests/support/SmbiosDumpBuilder.h"

using Bytes = std::vector<std::uint8_t>;
using testsupport::SmbiosTable;

namespace {

std::vector<machine::PhysicalSlot> slotsOf(const Bytes& table) {
    return smbiosSystemSlots(table.data(), table.size());
}

}  // namespace

TEST(SmbiosSlotTable, SlotTypesBecomeTypeBits) {
    struct Case {
        std::uint8_t smbios;
        std::uint32_t bits;
    } cases[] = {
        {0x06, 0x10}, {0x0E, 0x10}, {0x0F, 0x10}, {0x12, 0x10}, {0x13, 0x10}, {0x17, 0x10},
        {0x28, 0x10}, {0xA5, 0x10}, {0xAA, 0x10}, {0xB6, 0x10}, {0xC5, 0x10}, {0x05, 0x04},
        {0x04, 0x08}, {0x03, 0x02}, {0x01, 0x02}, {0x02, 0x02}, {0x07, 0x02}, {0x08, 0x02},
        {0xA0, 0x02}, {0xC6, 0x02}, {0x00, 0x02}, {0xFF, 0x02},
    };
    for (const auto& c : cases) EXPECT_EQ(slotTypeBits(c.smbios), c.bits) << int(c.smbios);
}

TEST(SmbiosSlotTable, EntriesCarryBusDeviceWidthAndSlotNumbers) {
    SmbiosTable t;
    t.add(0, {1, 2, 0, 0xF0, 3, 2, 0x80, 0, 0, 0, 0, 0, 0, 0}, {"Maker", "1.0", "01/01/1999"})
        .slot(0xAA, 0x0D, 1, 0, 2, 0x08)       // PCIe x16 at bus 2 device 1
        .slot(0x06, 0x05, 2, 0, 0, 0x60)       // PCI at bus 0 device 12
        .slot(0x06, 0x05, 3, 0xFFFF, 0, 0x68)  // segment "not applicable": still domain 0
        .slot(0x06, 0x05, 4, 1, 0, 0x08)       // another segment: none of the driver's devices
        .slot(0x06, 0x05, 5, 0, 0xFF, 0xFF)    // bus and device not applicable
        .slot(0x05, 0x05, 6)                   // EISA slot 6
        .slot(0x04, 0x04, 3)                   // option-select slot 3
        .slot(0x03, 0x04, 7)                   // ISA
        .add(9, {1, 0x06, 0x05, 3, 4, 9, 0, 0x0C});  // oldest layout: no bus fields
    auto slots = slotsOf(t.bytes);
    ASSERT_EQ(slots.size(), 9u);
    struct Expect {
        std::uint32_t bits;
        std::uint16_t bus;
        std::uint32_t mask, width;
        std::uint8_t pos, eisa;
    } expected[] = {
        {0x10, 2, 1u << 1, 0x0D, 0, 0}, {0x10, 0, 1u << 12, 5, 0, 0}, {0x10, 0, 1u << 13, 5, 0, 0},
        {0x10, 0, 0, 5, 0, 0},          {0x10, 0, 0, 5, 0, 0},        {0x04, 0, 0, 5, 0, 6},
        {0x08, 0, 0, 4, 3, 0},          {0x02, 0, 0, 4, 0, 0},        {0x10, 0, 0, 5, 0, 0},
    };
    for (std::size_t i = 0; i < slots.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(slots[i].typeBits, expected[i].bits);
        EXPECT_EQ(slots[i].pciBus, expected[i].bus);
        EXPECT_EQ(slots[i].deviceMask, expected[i].mask);
        EXPECT_EQ(slots[i].width, expected[i].width);
        EXPECT_EQ(slots[i].posSlot, expected[i].pos);
        EXPECT_EQ(slots[i].eisaSlot, expected[i].eisa);
    }
}

TEST(SmbiosSlotTable, TheBlockAndTheSlotCount) {
    SmbiosTable t;
    t.slot(0xA5, 0x08, 1, 0, 0, 0x10, 4).slot(0x05, 0x05, 2);
    machine::SystemInformation info = systemInformationFromSmbios(t.bytes);
    EXPECT_EQ(info.init, 1);
    EXPECT_FALSE(info.slotConfiguration);
    EXPECT_FALSE(info.posConfiguration);
    EXPECT_TRUE(info.adapterAddresses.empty());
    ASSERT_TRUE(info.physicalSlots);
    // Each entry opens with the evidence mark 'F' 'E' and ends with the firmware's usage.
    Bytes expected = {0, 0, 2, 0, 19, 0, 10, 0, 0, 0,
                      // PCI Express, bus 0, device 2, width 1x, in use
                      'F', 'E', 0x10, 0, 0, 0, 0, 0, 0x04, 0, 0, 0, 0x08, 0, 0, 0, 0, 0, 4,
                      // EISA slot 2, 32 bits, available
                      'F', 'E', 0x04, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x05, 0, 0, 0, 0, 2, 3};
    EXPECT_EQ(*info.physicalSlots, expected);
    ASSERT_TRUE(info.systemConfiguration);
    ASSERT_EQ(info.systemConfiguration->size(), 96u);
    EXPECT_EQ(le::get16(info.systemConfiguration->data(), 46), 2);

    // Without System Slots structures there is no slot block and no slot count.
    SmbiosTable none;
    none.add(1, {1, 2, 3, 4}, {"a", "b", "c", "d"});
    machine::SystemInformation empty = systemInformationFromSmbios(none.bytes);
    EXPECT_FALSE(empty.physicalSlots);
    EXPECT_FALSE(empty.systemConfiguration);
    EXPECT_FALSE(systemInformationFromSmbios({}).physicalSlots);
}

TEST(SmbiosSlotTable, TheWalkStopsAtTheEndOfTableAndAtBrokenStructures) {
    SmbiosTable t;
    t.slot(0x06, 5, 1).add(127, {}).slot(0x06, 5, 2);
    EXPECT_EQ(slotsOf(t.bytes).size(), 1u) << "nothing after the end-of-table structure";

    SmbiosTable shortSlot;
    shortSlot.add(9, {1, 0x06, 5, 3, 4, 1, 0}).slot(0x05, 5, 2);
    auto slots = slotsOf(shortSlot.bytes);
    ASSERT_EQ(slots.size(), 1u) << "a System Slots structure too short to be one is skipped";
    EXPECT_EQ(slots[0].eisaSlot, 2);

    // A header length below 4, or one that runs past the end, ends the walk.
    SmbiosTable broken;
    broken.slot(0x06, 5, 1);
    Bytes tail = {9, 2, 0, 0, 0, 0};
    broken.bytes.insert(broken.bytes.end(), tail.begin(), tail.end());
    EXPECT_EQ(slotsOf(broken.bytes).size(), 1u);
    broken.bytes.back() = 0;
    broken.bytes[broken.bytes.size() - 5] = 200;
    EXPECT_EQ(slotsOf(broken.bytes).size(), 1u);

    // Every prefix of a valid table is read without going past it (the sanitizer build
    // catches a read beyond the copy).
    SmbiosTable full;
    for (int i = 0; i < 6; ++i) full.slot(0xA5 + i, 5, i, 0, 1, 8 * i);
    for (std::size_t n = 0; n <= full.bytes.size(); ++n) {
        Bytes prefix(full.bytes.begin(), full.bytes.begin() + n);
        EXPECT_LE(slotsOf(prefix).size(), 6u);
    }
    EXPECT_EQ(slotsOf(full.bytes).size(), 6u);
    EXPECT_TRUE(smbiosSystemSlots(nullptr, 100).empty());
}

TEST(SmbiosSlotTable, AnyBytesAreSafe) {
    std::mt19937 random(12345);
    for (int round = 0; round < 2000; ++round) {
        Bytes bytes(random() % 300);
        for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
        // Structure headers now and then, so the walk gets past the first one.
        for (std::size_t at = 0; at + 1 < bytes.size(); at += 1 + random() % 40)
            if (random() % 2)
                bytes[at] = 9, bytes[at + 1] = static_cast<std::uint8_t>(random() % 24);
        auto slots = slotsOf(bytes);
        EXPECT_LE(slots.size(), bytes.size() / 4);
    }
}

TEST(SmbiosSlotTable, TheBlockHoldsAtMostWhatALengthWordDescribes) {
    SmbiosTable t;
    for (std::size_t i = 0; i < kMaxPhysicalSlots + 10; ++i) t.add(9, {0, 0x06, 5, 3, 4, 1, 0, 0});
    EXPECT_EQ(slotsOf(t.bytes).size(), kMaxPhysicalSlots);
    auto info = systemInformationFromSmbios(t.bytes);
    ASSERT_TRUE(info.physicalSlots);
    EXPECT_LE(info.physicalSlots->size(), 0xFFFFu);
    EXPECT_EQ(le::get16(info.physicalSlots->data(), 2), kMaxPhysicalSlots);
}
