// The detailed layout gatherer through the loaded library, on simulated machines: its packet,
// its DMI flag bits, and the rows of DMI groups 7 and 19 it writes from the physical slot
// table and from what the other three gatherers found.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "tests/layout/LayoutMachine.h"
#include "tests/support/BagRows.h"
#include "tests/support/EisaConfigFile.h"
#include "tests/support/TestEnvironment.h"

using layouttest::hexOf;
using layouttest::LayoutMachine;
using nlohmann::json;

namespace {

constexpr std::uint32_t kLayoutFlag = 0x8000;
constexpr std::uint32_t kMinusOne = 0xFFFFFFFF;

// One slot entry of a physical slot block, as the machine file takes it.
json entry(std::uint32_t typeBits, std::uint32_t pciBus = 0, std::uint32_t deviceMask = 0,
           std::uint32_t width = 0, std::uint32_t posSlot = 0, std::uint32_t eisaSlot = 0) {
    return json{{"typeBits", typeBits}, {"pciBus", pciBus},   {"deviceMask", deviceMask},
                {"width", width},       {"posSlot", posSlot}, {"eisaSlot", eisaSlot}};
}

json withSlots(json physicalSlots, json systemInformation = json::object()) {
    systemInformation["physicalSlots"] = std::move(physicalSlots);
    return json{{"systemInformation", std::move(systemInformation)}};
}

std::vector<std::uint8_t> header(std::uint32_t length, std::uint16_t slots, std::uint16_t first,
                                 std::uint16_t wordH) {
    return {static_cast<std::uint8_t>(length),
            static_cast<std::uint8_t>(length >> 8),
            static_cast<std::uint8_t>(length >> 16),
            static_cast<std::uint8_t>(length >> 24),
            0x66,
            0x30,
            0x20,
            0x10,
            0,
            0,
            0,
            0,
            static_cast<std::uint8_t>(slots),
            static_cast<std::uint8_t>(slots >> 8),
            static_cast<std::uint8_t>(first),
            static_cast<std::uint8_t>(first >> 8),
            static_cast<std::uint8_t>(wordH),
            static_cast<std::uint8_t>(wordH >> 8)};
}

std::vector<std::uint8_t> run(std::uint8_t from, std::size_t count) {
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i < count; ++i) bytes.push_back(static_cast<std::uint8_t>(from + i));
    return bytes;
}

void append(std::vector<std::uint8_t>& to, const std::vector<std::uint8_t>& bytes) {
    to.insert(to.end(), bytes.begin(), bytes.end());
}

}  // namespace

// ------------------------------------------------------------------------------- the packet

TEST(LayoutPacket, KeepsNineteenBytesOfEachEntryBehindItsOwnHeader) {
    // A block with its first entry at 12 and a stride of 24: the bytes between entries and
    // before the first one must not reach the packet.
    std::vector<std::uint8_t> block = {0x00, 0x00, 0x02, 0x00, 0x18, 0x00,
                                       0x0C, 0x00, 0x34, 0x12, 0xEE, 0xEE};
    append(block, run(0x01, 19));
    append(block, std::vector<std::uint8_t>(5, 0xEE));
    append(block, run(0x21, 19));
    append(block, std::vector<std::uint8_t>(5, 0xEE));

    LayoutMachine m(withSlots(json{{"raw", hexOf(block)}}));
    ASSERT_TRUE(m.ok()) << m.error();
    ASSERT_EQ(m.vuzi().Init(m.layout()), 1);

    std::vector<std::uint8_t> expected = header(56, 2, 18, 0x1234);
    append(expected, run(0x01, 19));
    append(expected, run(0x21, 19));
    EXPECT_EQ(m.vuzi().GetDataBufLen(m.layout(), nullptr, 0), 56u);
    EXPECT_EQ(m.vuzi().GetUniquePacketID(m.layout()), 0x10203066u);
    bool guardIntact = false;
    EXPECT_EQ(m.packet(m.layout(), &guardIntact), expected);
    EXPECT_TRUE(guardIntact);
}

TEST(LayoutPacket, BlocksWithoutUsableEntries) {
    std::vector<std::uint8_t> countBeyondBlock = {0, 0, 3, 0, 19, 0, 10, 0, 0x07, 0x00};
    append(countBeyondBlock, run(0x41, 19));
    append(countBeyondBlock, run(0x61, 5));  // the second entry is cut off by the block's end

    struct Case {
        const char* name;
        json machine;
        std::vector<std::uint8_t> packet;
    } cases[] = {
        {"no slot block at all", json{{"systemInformation", json::object()}}, header(18, 0, 0, 0)},
        {"first-entry offset 0",
         withSlots(json{{"firstEntryOffset", 0}, {"wordH", 5}, {"entries", {entry(0x10)}}}),
         header(18, 0, 0, 0)},
        // An offset with no entries is a present, empty table.
        {"an offset but 0 entries",
         withSlots(json{{"firstEntryOffset", 10}, {"wordH", 7}, {"entries", json::array()}}),
         header(18, 0, 18, 7)},
        {"shorter than its header", withSlots(json{{"raw", "00 00 01 00 13 00 0a"}}),
         header(18, 0, 0, 0)},
        {"first entry beyond the block", withSlots(json{{"raw", "00 00 01 00 13 00 c8 00 09 00"}}),
         header(18, 0, 18, 9)},
        {"count reaching past the block", withSlots(json{{"raw", hexOf(countBeyondBlock)}}),
         [] {
             std::vector<std::uint8_t> p = header(37, 1, 18, 7);
             append(p, run(0x41, 19));
             return p;
         }()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LayoutMachine m(c.machine);
        ASSERT_TRUE(m.ok()) << m.error();
        ASSERT_EQ(m.vuzi().Init(m.layout()), 1);
        bool guardIntact = false;
        EXPECT_EQ(m.packet(m.layout(), &guardIntact), c.packet);
        EXPECT_TRUE(guardIntact);
    }
}

// ------------------------------------------------------------------------------- flag bits

TEST(LayoutFlags, InitsAnswerGroupsSevenAndNineteenAndDMIInitRereads) {
    LayoutMachine m(withSlots(json{{"entries", {entry(0x10), entry(0x04)}}}));
    ASSERT_TRUE(m.ok()) << m.error();
    const std::uint32_t g = m.layout();

    struct Case {
        std::uint32_t group;
        std::uint32_t after;
    } cases[] = {{7, 0x8001}, {19, 0x8001}, {35, 0x1}, {36, 0x1}, {37, 0x1}, {0, 0x1}};
    for (const Case& c : cases) {
        std::uint32_t flags = 0x1;  // a bit of another gatherer is kept
        EXPECT_EQ(m.vuzi().FlagDMIInits(g, c.group, 0, &flags), 1);
        EXPECT_EQ(flags, c.after) << "group " << c.group;
        // The slot table changes only through the starts: no update is ever flagged.
        std::uint32_t updates = 0;
        EXPECT_EQ(m.vuzi().FlagDMIUpdates(g, c.group, 0, &updates), 1);
        EXPECT_EQ(updates, 0u) << "group " << c.group;
    }

    // DMIInit reads the table only when the layout bit is in the mask.
    EXPECT_EQ(m.vuzi().DMIInit(g, ~kLayoutFlag), 1);
    EXPECT_EQ(m.vuzi().GetDataBufLen(g, nullptr, 0), 18u);
    EXPECT_EQ(m.vuzi().DMIInit(g, kLayoutFlag), 1);
    EXPECT_EQ(m.vuzi().GetDataBufLen(g, nullptr, 0), 18u + 2 * 19);

    EXPECT_EQ(m.vuzi().FlagDMIRefresh(0), 1);
    std::uint32_t flags = 0;
    EXPECT_EQ(m.vuzi().FlagDMIInits(g, 99, 0, &flags), 1);
    EXPECT_EQ(flags, kLayoutFlag);
}

// ------------------------------------------------------------------------------- DMI rows

namespace {

constexpr std::uint16_t kGroupSlots = 7;
constexpr std::uint16_t kGroupLayout = 19;

// The group 19 row the gatherer should write: attributes 1 to 3 and, when `usage` is not 0,
// attributes 4 and 5.
struct ExpectedRow {
    std::uint32_t typeBits;
    std::uint32_t width;
    std::uint32_t usage;  // 0: attributes 4 and 5 absent
    std::string description;
};

void expectLayoutRows(const bagrows::Bag& bag, const std::vector<ExpectedRow>& rows) {
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto r = static_cast<std::uint16_t>(i + 1);
        SCOPED_TRACE("group 19 row " + std::to_string(r));
        auto row = bag.row(kGroupLayout, r);
        ASSERT_TRUE(row.has_value());
        EXPECT_EQ(row->expiry, kMinusOne);
        EXPECT_EQ(row->integer(1), r);
        EXPECT_EQ(row->integer(2), rows[i].typeBits);
        EXPECT_EQ(row->integer(3), rows[i].width);
        if (rows[i].usage == 0) {
            EXPECT_FALSE(row->has(4));
            EXPECT_FALSE(row->has(5));
        } else {
            EXPECT_EQ(row->integer(4), rows[i].usage);
            EXPECT_EQ(row->text(5), rows[i].description);
        }
    }
    std::set<std::uint16_t> expectedNumbers;
    std::map<std::uint16_t, std::uint16_t> expectedIndex;
    for (std::size_t i = 1; i <= rows.size(); ++i) {
        expectedNumbers.insert(static_cast<std::uint16_t>(i));
        expectedIndex[static_cast<std::uint16_t>(i)] = static_cast<std::uint16_t>(i);
    }
    EXPECT_EQ(bag.rowsOf(kGroupLayout), expectedNumbers);
    // Attribute 1 is the key: every row is registered under its own number.
    EXPECT_EQ(bag.rowIndex(kGroupLayout), expectedIndex);
}

void expectSlotCountRow(const bagrows::Bag& bag, std::uint32_t slots) {
    auto row = bag.row(kGroupSlots, 1);
    ASSERT_TRUE(row.has_value());
    EXPECT_EQ(row->integer(1), slots);
    EXPECT_EQ(row->integer(2), kMinusOne);
    EXPECT_EQ(row->integer(3), kMinusOne);
    EXPECT_EQ(row->expiry, kMinusOne);
    EXPECT_EQ(bag.rowsOf(kGroupSlots), std::set<std::uint16_t>{1});
    EXPECT_FALSE(bag.rowIndex(kGroupSlots).has_value()) << "group 7 has no row index";
}

// Three adapters on the option-select bus (slot 2 empty), two PCI functions on bus 0 (devices
// 3 and 5) and three EISA slots.
json peersMachine(json physicalSlots) {
    json m = json::parse(R"({
      "systemInformation": {
        "slotConfiguration": {"slotCount": 3, "maskA": 7, "presentMask": 7, "busKind": 1},
        "posConfiguration": {"slots": [
          {"adapterId": "0x8EFE", "optionBytes": [1, 2, 3, 4]},
          {"adapterId": "0xFFFF"},
          {"adapterId": "0x6E6C", "optionBytes": [0, 0, 0, 0]}]},
        "systemConfiguration": {"slotCount": 9}
      },
      "hardwareAccess": {
        "pci": {"functions": [
          {"bus": 0, "device": 3, "function": 0, "vendorId": "0x8086", "deviceId": "0x1229",
           "baseClass": 2, "subClass": 0},
          {"bus": 0, "device": 5, "function": 0, "vendorId": "0x1002", "deviceId": "0x4758",
           "baseClass": 3, "subClass": 0}]},
        "eisa": {"slots": [
          {"slot": 0, "productId": "CPQ0001"},
          {"slot": 1, "productId": "ABC1234"},
          {"slot": 2, "productId": "DEF5678"}]}
      }
    })");
    m["systemInformation"]["physicalSlots"] = std::move(physicalSlots);
    return m;
}

// Has every gatherer gather: the adapter and PCI scans, the EISA scan with its descriptions
// (read from eisacfg.dat only on the DMI path), and the slot table.
void gatherAll(const LayoutMachine& m) {
    EXPECT_EQ(m.vuzi().Update(m.index("AdapterData"), nullptr, 0), 1);
    EXPECT_EQ(m.vuzi().Update(m.index("PCIInfo"), nullptr, 0), 1);
    EXPECT_EQ(m.vuzi().DMIUpdate(m.index("EISAInfo"), 0x4), 1);
    EXPECT_EQ(m.vuzi().Init(m.layout()), 1);
}

const std::string kLongEisaText =
    "Seventy characters of board description, to be cut at sixty-two.......";

}  // namespace

TEST(LayoutRows, EachSlotIsDescribedByTheGathererOfItsBus) {
    ASSERT_EQ(kLongEisaText.size(), 70u);
    // clang-format off
    struct Slot { json entry; std::uint32_t usage; const char* description; };
    // Descriptions: "pci3"/"pci5" the PCI gatherer's text of that device, "adapterN" the
    // adapter gatherer's name of slot N, "eisa1"/"eisa2" the EISA slot's description.
    const std::vector<Slot> slots = {
        {entry(0x10, 0, (1u << 5) | (1u << 3), 5), 4, "pci3"},  // first record in PCI order
        {entry(0x10, 0, 1u << 7, 4), 3, ""},                    // PCI slot without a device
        {entry(0x10, 9, 0xFFFFFFFF, 4), 2, ""},                 // a bus the PCI gatherer lacks
        {entry(0x10, 0xFFFF, 0xFFFFFFFF, 4), 2, ""},            // bus -1
        {entry(0x14, 0, 1u << 7, 5, 0, 1), 4, "eisa1"},         // empty PCI slot: EISA decides
        {entry(0x0C, 0, 0, 3, 1, 2), 4, "eisa2"},               // adapter, then EISA stands
        {entry(0x0C, 0, 0, 3, 1, 9), 2, ""},                    // EISA has no slot 9
        {entry(0x08, 0, 0, 3, 2), 3, "adapter2"},               // empty adapter slot
        {entry(0x08, 0, 0, 3, 1), 4, "adapter1"},
        {entry(0x08, 0, 0, 3, 0), 2, ""},                       // no slot 0 on a 1-based bus
        {entry(0x08, 0, 0, 3, 4), 2, ""},                       // beyond the adapter slots
        {entry(0x02, 0, 0, 1), 2, ""},
        {entry(0x0A, 0, 0, 3, 3), 4, "adapter3"},               // "other", then the adapter
        {entry(0x04, 0, 0, 2, 0, 2), 4, "eisa2"},
        {entry(0x00, 0, 0, 7), 0, ""},                          // no step applies
        {entry(0x12, 0, 1u << 7, 4), 2, ""},                    // empty PCI slot, then "other"
        {entry(0x18, 0, 1u << 5, 4, 1), 4, "pci5"},             // the PCI device stands
    };
    // clang-format on
    json entries = json::array();
    for (const Slot& s : slots) entries.push_back(s.entry);
    LayoutMachine m(peersMachine(json{{"wordH", 3}, {"entries", entries}}));
    ASSERT_TRUE(m.ok()) << m.error();
    testsupport::writeFile(
        m.scratch().file("eisacfg.dat"),
        testsupport::eisaConfigFile({{"ABC1234", kLongEisaText}, {"DEF5678", "Short board"}}));
    gatherAll(m);

    // The other gatherers' own rows give the texts they hold.
    EXPECT_EQ(m.vuzi().FillDMIInfo(m.index("AdapterData"), 35, 0, 0), 1);
    EXPECT_EQ(m.vuzi().FillDMIInfo(m.index("PCIInfo"), 36, 0, 0), 1);
    EXPECT_EQ(m.vuzi().FillDMIInfo(m.layout(), 19, 0, 0), 1);
    bagrows::Bag bag(m.bagPath());
    ASSERT_TRUE(bag.ok()) << bag.error();

    auto groupText = [&](std::uint16_t group, std::uint16_t row, std::uint16_t attribute) {
        auto r = bag.row(group, row);
        return r ? r->text(attribute) : std::string("<no row>");
    };
    std::map<std::string, std::string> texts = {
        {"", ""},
        {"pci3", groupText(36, 0, 3).substr(0, 62)},  // PCI rows are numbered from 0
        {"pci5", groupText(36, 1, 3).substr(0, 62)},
        {"adapter1", groupText(35, 1, 5)},
        {"adapter2", groupText(35, 2, 5)},
        {"adapter3", groupText(35, 3, 5)},
        {"eisa1", kLongEisaText.substr(0, 62)},
        {"eisa2", "Short board"},
    };
    for (const auto& [key, text] : texts) {
        if (!key.empty()) {
            EXPECT_FALSE(text.empty() || text == "<no row>") << key;
        }
    }
    EXPECT_NE(texts["pci3"], texts["pci5"]);
    EXPECT_NE(texts["adapter1"], texts["adapter2"]);

    std::vector<ExpectedRow> expected;
    for (const Slot& s : slots)
        expected.push_back({s.entry["typeBits"].get<std::uint32_t>(),
                            s.entry["width"].get<std::uint32_t>(), s.usage,
                            texts.at(s.description)});
    expectLayoutRows(bag, expected);
    expectSlotCountRow(bag, static_cast<std::uint32_t>(slots.size()));
}

TEST(LayoutRows, AGathererWithoutDataMakesItsSlotsUnknownAndEndsTheSteps) {
    // Only EISA answers: no PCI bus, no option-select bus. A PCI or adapter step without data
    // settles the slot as unknown, so the EISA step after it is not taken.
    json machine = json::parse(R"({
      "systemInformation": {"physicalSlots": {"entries": [
        {"typeBits": 16, "pciBus": 0, "deviceMask": 8, "width": 5},
        {"typeBits": 20, "pciBus": 0, "deviceMask": 8, "width": 5, "eisaSlot": 1},
        {"typeBits": 12, "posSlot": 1, "eisaSlot": 1, "width": 3},
        {"typeBits": 8, "posSlot": 1, "width": 3},
        {"typeBits": 4, "eisaSlot": 1, "width": 2}]}},
      "hardwareAccess": {"eisa": {"slots": [
        {"slot": 0, "productId": "CPQ0001"}, {"slot": 1, "productId": "ABC1234"}]}}
    })");
    LayoutMachine m(machine);
    ASSERT_TRUE(m.ok()) << m.error();
    testsupport::writeFile(m.scratch().file("eisacfg.dat"),
                           testsupport::eisaConfigFile({{"ABC1234", "EISA board"}}));
    gatherAll(m);
    EXPECT_EQ(m.vuzi().FillDMIInfo(m.layout(), 7, 0, 0), 1);
    bagrows::Bag bag(m.bagPath());
    ASSERT_TRUE(bag.ok()) << bag.error();
    expectLayoutRows(
        bag,
        {{16, 5, 2, ""}, {20, 5, 2, ""}, {12, 3, 2, ""}, {8, 3, 2, ""}, {4, 2, 4, "EISA board"}});
    expectSlotCountRow(bag, 5);
}

TEST(LayoutRows, WithoutASlotTableTheAdapterSlotsAreListed) {
    // Slot flags: slot 0 = 3, slot 1 = 7 (mask D), slot 2 = 1 (not in mask A: no row),
    // slot 3 = 11 (mask C).
    json machine = json::parse(R"({
      "systemInformation": {
        "slotConfiguration": {"slotCount": 4, "maskA": 11, "presentMask": 15, "maskC": 8,
                              "maskD": 2, "busKind": 1},
        "posConfiguration": {"slots": [
          {"adapterId": "0x1234"}, {"adapterId": "0xFFFF"}, {"adapterId": "0x4321"},
          {"adapterId": "0x5678"}]},
        "systemConfiguration": {"slotCount": 6}
      }
    })");
    LayoutMachine m(machine);
    ASSERT_TRUE(m.ok()) << m.error();
    gatherAll(m);
    EXPECT_EQ(m.vuzi().FillDMIInfo(m.index("AdapterData"), 35, 0, 0), 1);
    EXPECT_EQ(m.vuzi().FillDMIInfo(m.layout(), 19, 0, 0), 1);
    bagrows::Bag bag(m.bagPath());
    ASSERT_TRUE(bag.ok()) << bag.error();
    auto name = [&](std::uint16_t row) {
        return bag.row(35, row) ? bag.row(35, row)->text(5) : "";
    };
    expectLayoutRows(bag, {{8, 4, 4, name(1)}, {8, 4, 3, name(2)}, {8, 5, 4, name(4)}});
    expectSlotCountRow(bag, 6);
}

TEST(LayoutRows, SlotCountRowAndPlaceholderRowWhenNothingIsKnown) {
    struct Case {
        const char* name;
        json machine;
        std::uint32_t slots;
        bool placeholder;  // else: no group 19 row at all
    } cases[] = {
        {"empty table, slots from the system configuration",
         withSlots(json{{"firstEntryOffset", 10}, {"entries", json::array()}},
                   json{{"systemConfiguration", {{"slotCount", 6}}}}),
         6, false},
        {"no table, no system configuration", json{{"systemInformation", json::object()}},
         kMinusOne, true},
        {"no table, a system configuration counting 0 slots",
         json{{"systemInformation", {{"systemConfiguration", {{"slotCount", 0}}}}}}, kMinusOne,
         true},
        {"no system-information library at all", json::object(), kMinusOne, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LayoutMachine m(c.machine);
        ASSERT_TRUE(m.ok()) << m.error();
        gatherAll(m);
        EXPECT_EQ(m.vuzi().FillDMIInfo(m.layout(), 19, 0, 0), 1);
        bagrows::Bag bag(m.bagPath());
        ASSERT_TRUE(bag.ok()) << bag.error();
        expectSlotCountRow(bag, c.slots);
        if (c.placeholder) {
            expectLayoutRows(bag, {{2, 2, 2, ""}});
        } else {
            EXPECT_TRUE(bag.rowsOf(kGroupLayout).empty());
            EXPECT_FALSE(bag.rowIndex(kGroupLayout).has_value());
        }
    }
}

TEST(LayoutRows, OtherGroupsWriteNothingUntilTheRefreshFlagIsSet) {
    LayoutMachine m(withSlots(json{{"entries", {entry(0x02, 0, 0, 1)}}}));
    ASSERT_TRUE(m.ok()) << m.error();
    gatherAll(m);
    EXPECT_EQ(m.vuzi().FillDMIInfo(m.layout(), 35, 0, 0), 0);
    {
        bagrows::Bag bag(m.bagPath());
        ASSERT_TRUE(bag.ok()) << bag.error();
        EXPECT_TRUE(bag.rowsOf(kGroupSlots).empty());
        EXPECT_TRUE(bag.rowsOf(kGroupLayout).empty());
    }
    EXPECT_EQ(m.vuzi().FlagDMIRefresh(0), 1);
    EXPECT_EQ(m.vuzi().FillDMIInfo(m.layout(), 35, 0, 0), 1);
    bagrows::Bag bag(m.bagPath());
    ASSERT_TRUE(bag.ok()) << bag.error();
    expectSlotCountRow(bag, 1);
    expectLayoutRows(bag, {{2, 1, 2, ""}});
}
