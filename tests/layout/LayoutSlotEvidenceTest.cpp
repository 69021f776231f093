// The usage the layout gatherer writes for a slot is occupied or empty only where the library
// has looked and the firmware does not say otherwise, through the loaded library: slots from
// a firmware's table (tests/support/SlotEvidenceMachine.h) with the evidence KOVSYS32 puts
// into each entry, the same entries without it, and a bus whose scan stopped early.
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "formats/machine/HardwareAccess.h"
#include "formats/machine/JsonDocument.h"
#include "providers/kovsys32/LiveSystemInformation.h"
#include "providers/machine/PciTopology.h"
#include "tests/layout/LayoutMachine.h"
#include "tests/support/BagRows.h"
#include "tests/support/SlotEvidenceMachine.h"

using layouttest::LayoutMachine;
using nlohmann::json;

namespace {

constexpr std::size_t kEntrySize = 19;
constexpr std::size_t kPacketHeader = 18;

// Has the PCI and layout gatherers gather and write groups 36 and 19; the bag they leave.
bagrows::Bag fillSlots(const LayoutMachine& m) {
    EXPECT_EQ(m.vuzi().Update(m.index("PCIInfo"), nullptr, 0), 1);
    EXPECT_EQ(m.vuzi().Init(m.layout()), 1);
    EXPECT_EQ(m.vuzi().FillDMIInfo(m.index("PCIInfo"), 36, 0, 0), 1);
    EXPECT_EQ(m.vuzi().FillDMIInfo(m.layout(), 19, 0, 0), 1);
    return bagrows::Bag(m.bagPath());
}

}  // namespace

TEST(LayoutSlotEvidence, NoSlotIsCalledEmptyOrOccupiedAgainstTheEvidence) {
#if defined(_WIN32)
    GTEST_SKIP() << "no hardware-access driver in the Windows build";
#endif
    const auto cases = testsupport::slotEvidenceCases();
    LayoutMachine m(testsupport::slotEvidenceMachine());
    ASSERT_TRUE(m.ok()) << m.error();
    bagrows::Bag bag = fillSlots(m);
    ASSERT_TRUE(bag.ok()) << bag.error();
    ASSERT_EQ(bag.rowsOf(19).size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].slot.designation);
        auto row = bag.row(19, static_cast<std::uint16_t>(i + 1));
        ASSERT_TRUE(row);
        EXPECT_EQ(row->integer(4), cases[i].usage);
        // Only a slot read as occupied is described.
        EXPECT_EQ(row->text(5).empty(), cases[i].usage != 4) << row->text(5);
    }

    // The entries as the packet passes them on, byte for byte: the evidence mark 'F' 'E',
    // the firmware's usage in byte 18, and for 00:1c.5 no device at all, with bit 7 saying
    // that the address was looked at and holds nothing.
    std::vector<std::uint8_t> packet = m.packet(m.layout());
    ASSERT_EQ(packet.size(), kPacketHeader + kEntrySize * cases.size());
    auto entry = [&](std::size_t slot) {
        const auto* at = packet.data() + kPacketHeader + kEntrySize * (slot - 1);
        return std::vector<std::uint8_t>(at, at + kEntrySize);
    };
    const std::vector<std::uint8_t> noFunction = {'F', 'E', 0x10, 0, 0, 0, 0, 0, 0,   0,
                                                  0,   0,   0x08, 0, 0, 0, 0, 0, 0x83};
    EXPECT_EQ(entry(10), noFunction);
    const std::vector<std::uint8_t> highBus = {'F', 'E', 0x10, 0, 0, 0, 0x3A, 0, 1, 0,
                                               0,   0,   0x08, 0, 0, 0, 0,    0, 4};
    EXPECT_EQ(entry(5), highBus);
    // The port followed to its card: bus 1, device 0.
    const std::vector<std::uint8_t> card = {'F', 'E', 0x10, 0, 0, 0, 1, 0, 1, 0,
                                            0,   0,   0x0D, 0, 0, 0, 0, 0, 4};
    EXPECT_EQ(entry(1), card);
}

TEST(LayoutSlotEvidence, WithoutTheFirmwaresUsageTheAgreeingSlotsReadAsBefore) {
#if defined(_WIN32)
    GTEST_SKIP() << "no hardware-access driver in the Windows build";
#endif
    // The block KOVSYS32 builds of the table, with the mark cleared from every entry: what a
    // provider that does not convey the firmware's usage answers.
    const machine::JsonDocument hardware(testsupport::slotEvidenceHardware().dump());
    machine::HardwareAccessTopology topology(
        machine::parseHardwareAccess(hardware.root(), "hardwareAccess"));
    machine::SystemInformation info =
        systemInformationFromSmbios(testsupport::slotEvidenceTable(), &topology);
    ASSERT_TRUE(info.physicalSlots);
    std::vector<std::uint8_t> block = *info.physicalSlots;
    const auto cases = testsupport::slotEvidenceCases();
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const std::size_t at = 10 + kEntrySize * i;
        ASSERT_EQ(block[at], 'F');
        block[at] = block[at + 1] = block[at + 18] = 0;
    }
    json machine = {{"systemInformation", {{"physicalSlots", {{"raw", layouttest::hexOf(block)}}}}},
                    {"hardwareAccess", testsupport::slotEvidenceHardware()}};
    LayoutMachine m(machine);
    ASSERT_TRUE(m.ok()) << m.error();
    bagrows::Bag bag = fillSlots(m);
    ASSERT_TRUE(bag.ok()) << bag.error();

    // What the library reads by itself: the slots whose reading the firmware contradicts
    // read as the functions say; those it cannot look at stay unknown.
    const std::map<std::string, std::uint32_t> ownReading = {
        {"TEMPLATEUSED", 3},
        {"HOSTBRIDGE", 4},
        {"BMCBRIDGE", 4},
        {"NOFUNCTIONFREE", 2},  // no device named, and nothing says the address was looked at
        {"NOFUNCTIONUSED", 2}};
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].slot.designation);
        auto row = bag.row(19, static_cast<std::uint16_t>(i + 1));
        ASSERT_TRUE(row);
        auto own = ownReading.find(cases[i].slot.designation);
        EXPECT_EQ(row->integer(4), own != ownReading.end() ? own->second : cases[i].usage);
    }
}

TEST(LayoutSlotEvidence, ASlotBeyondTheFunctionsABusKeepsIsUnknown) {
#if defined(_WIN32)
    GTEST_SKIP() << "no hardware-access driver in the Windows build";
#endif
    // Bus 0 has devices 0 to 15 but 7: the scan keeps 15 functions, the last at device 15,
    // and never probes device 16 and above.
    json functions = json::array();
    for (int d = 0; d <= 16; ++d)
        if (d != 7) functions.push_back(testsupport::slotEvidenceFunction(0, d, 0, "0x8086", 2, 0));
    auto slot = [](std::uint32_t mask) {
        return json{{"typeBits", 0x10}, {"pciBus", 0}, {"deviceMask", mask}, {"width", 5}};
    };
    json machine = {
        {"systemInformation",
         {{"physicalSlots", {{"entries", {slot(1u << 7), slot(1u << 15), slot(1u << 16)}}}}}},
        {"hardwareAccess", {{"pci", {{"functions", functions}, {"buses", {0}}}}}}};
    LayoutMachine m(machine);
    ASSERT_TRUE(m.ok()) << m.error();
    bagrows::Bag bag = fillSlots(m);
    ASSERT_TRUE(bag.ok()) << bag.error();
    ASSERT_EQ(bag.rowsOf(36).size(), 15u);
    EXPECT_EQ(bag.row(19, 1)->integer(4), 3u) << "device 7 was probed and is not there";
    EXPECT_EQ(bag.row(19, 2)->integer(4), 4u) << "device 15 is the last one kept";
    EXPECT_EQ(bag.row(19, 3)->integer(4), 2u) << "device 16 is there, but never probed";
}
