// The gatherer "AdapterData" through the built library, as the host drives it, on simulated
// machines: the packet, the DMI rows of group 35, and what it asks the system-information
// library.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/ByteOrder.h"
#include "tests/adapter/AdapterMachine.h"
#include "tests/support/MessageText.h"

using namespace adaptertest;

namespace {

// Message numbers of the names the gatherer supplies itself: 1016 and 1037 for an empty slot,
// 11009 for an adapter without a record, 1018 for the address entry.
constexpr std::uint32_t kMsgEmptySlot = 1016;
constexpr std::uint32_t kMsgEmptySlotNoFlag = 1037;
constexpr std::uint32_t kMsgUndescribed = 11009;
constexpr std::uint32_t kMsgAddress = 1018;
// The bit that FlagDMIUpdates sets for the adapter groups and that DMIUpdate must be given before
// it updates.
constexpr std::uint32_t kDmiFlagAdapter = 0x2;

// Names of the test adapters; each begins with the blank that follows the option count.
const char* const kTestFile =
    "8FDA 2 Token-ring test adapter\n"
    "2\n"
    "2 1 0 01 Data rate\n"
    "00 4 Mbit/s\n"
    "01 16 Mbit/s\n"
    "1 1 1 00 Ring\n"
    "00 any\n"
    "#\n"
    "1111 0 Plain adapter\n"
    "0\n"
    "#\n"
    "3333 1 Address type 3 adapter\n"
    "3\n"
    "1 1 0 00 Only option\n"
    "00 only\n"
    "#\n"
    "FCFA 1 Test system board\n"
    "1\n"
    "1 1 4 FF Entry 1 byte 0\n"
    "01 one\n"
    "#\n";

// A record with 18 options, as many as one can hold. Its address type is 1, so an address would be
// asked for if there were room for the entry.
std::string fullRecord() {
    std::string r = "4444 18 Full adapter\n1\n";
    for (int i = 1; i <= 18; ++i)
        r += "1 1 0 00 opt" + std::to_string(i) + "\n00 val" + std::to_string(i) + "\n";
    return r + "#\n";
}

std::vector<std::string> names(const json& decoded) {
    std::vector<std::string> out;
    for (const json& s : decoded["slots"]) out.push_back(s["name"]);
    return out;
}

// Four slots: 0 and 1 empty (only 0 has flag bit 2), 2 holds an adapter the file does not
// describe, 3 the token-ring adapter.
json namingMachine() {
    // The present mask gives each of the four slots flag 1; maskA adds flag 2 to slot 0 alone,
    // which is what tells the two empty slots apart.
    SlotConfiguration c;
    c.slotCount = 4;
    c.presentMask = 0x0F;
    c.maskA = 0x01;
    return machineFile(c, {{"slots",
                            {posEntry(0xFFFF), posEntry(0xFFFF), posEntry(0x1234),
                             posEntry(0x8FDA, {0x01, 0, 0, 0})}}});
}

}  // namespace

// One gatherer is updated twice, first with the description file and then without it. With the
// file, empty slot 1 lacks flag 2 and gets message 1037; without it, both empty slots get 1016 and
// the token-ring adapter becomes an undescribed one.
TEST(AdapterGatherer, EmptySlotsAreNamedByFlagBit2OnlyWhenTheFileWasRead) {
    AdapterMachine m(namingMachine(), kTestFile);
    ASSERT_TRUE(m.ok()) << m.error();
    ASSERT_EQ(m.update(), 1);
    json withFile = m.decoded();
    EXPECT_EQ(withFile["descriptionFileRead"], 1);
    EXPECT_EQ(names(withFile),
              (std::vector<std::string>{blankAnd(kMsgEmptySlot), blankAnd(kMsgEmptySlotNoFlag),
                                        blankAnd(kMsgUndescribed), " Token-ring test adapter"}));
    // Option byte 0 is 01, which under mask 01 picks 16 Mbit/s; mask 00 makes the Ring choice
    // match any byte.
    EXPECT_EQ(withFile["slots"][3]["options"],
              json::parse(R"([{"name":" Data rate","setting":" 16 Mbit/s"},
                              {"name":" Ring","setting":" any"}])"));
    EXPECT_EQ(withFile["slots"][3]["addressType"], 2);  // no address answered: no entry

    // The file goes away between the updates, so the second one must look for it again and not
    // keep the texts it had.
    testsupport::removeFile(m.scratch().file("adapter.dat"));
    ASSERT_EQ(m.update(), 1);
    json without = m.decoded();
    EXPECT_EQ(without["descriptionFileRead"], 0);
    EXPECT_EQ(without["systemBoardPresent"], 0);
    EXPECT_EQ(names(without),
              (std::vector<std::string>{blankAnd(kMsgEmptySlot), blankAnd(kMsgEmptySlot),
                                        blankAnd(kMsgUndescribed), blankAnd(kMsgUndescribed)}));
    for (const json& s : without["slots"]) {
        EXPECT_TRUE(s["options"].empty());
        EXPECT_EQ(s["addressType"], 0);
    }
    // The option bytes come from the system-information library, not from the file, so they are
    // still there.
    EXPECT_EQ(without["slots"][3]["optionBytes"], json::parse("[1,0,0,0]"));
    // Were the two texts empty or equal, the name comparisons above could not tell the cases
    // apart.
    EXPECT_FALSE(testsupport::messageText(kMsgEmptySlot).empty());
    EXPECT_NE(testsupport::messageText(kMsgEmptySlot),
              testsupport::messageText(kMsgEmptySlotNoFlag));
}

// Three slots for three outcomes: an address of the type the record names, an address of another
// type only, and a record with no room for one more entry.
TEST(AdapterGatherer, AddressTypeGainsOneEntryNamedByMessage1018) {
    SlotConfiguration c;
    c.slotCount = 3;
    c.presentMask = 0x07;
    json machine =
        machineFile(c, {{"slots", {posEntry(0x8FDA), posEntry(0x3333), posEntry(0x4444)}}},
                    {{{"slot", 0}, {"type", 2}, {"address", "10005AC81F2B"}},
                     // Slot 1's record asks for type 3; an answer for type 2 does not fit it.
                     {{"slot", 1}, {"type", 2}, {"address", "not asked for"}},
                     {{"slot", 2}, {"type", 1}, {"address", "no room left"}}});
    AdapterMachine m(machine, (std::string(kTestFile) + fullRecord()).c_str());
    ASSERT_TRUE(m.ok()) << m.error();
    m.update();
    json d = m.decoded();

    const json& token = d["slots"][0]["options"];
    ASSERT_EQ(token.size(), 3u);
    // The address entry follows the two options that come from the file.
    EXPECT_EQ(token[2], (json{{"name", blankAnd(kMsgAddress)}, {"setting", "10005AC81F2B"}}));
    EXPECT_EQ(d["slots"][1]["options"].size(), 1u);

    // A record that already holds 18 entries keeps them and gets no 19th.
    const json& full = d["slots"][2]["options"];
    ASSERT_EQ(full.size(), 18u);
    EXPECT_EQ(full[17], (json{{"name", " opt18"}, {"setting", " val18"}}));

    std::vector<std::string> asked = m.traceOf("SINF_GetAdapterAddress");
    // Slot 2 is missing from the calls: its record is full, so the library is not asked at all.
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_NE(asked[0].find(" type=2 slot=0 length=38 "), std::string::npos) << asked[0];
    EXPECT_NE(asked[1].find(" type=3 slot=1 length=38 "), std::string::npos) << asked[1];
}

// The board's place in the masks comes right after the slots: with two slots it is bit 2. Present
// mask 07 gives it flag 1 and maskD 04 gives it flag 4, so its flags are 5.
TEST(AdapterGatherer, SystemBoardRecordIsInThePacketButNotInTheRows) {
    SlotConfiguration c;
    c.slotCount = 2;
    c.presentMask = 0x07;
    c.maskD = 0x04;  // the system board's flags: j = slot count = 2
    // The board's second entry has ID 0000, but its first byte, 01, is what reference 4 reads and
    // what makes the board's option match.
    json machine = machineFile(
        c, {{"slots", {posEntry(0x1111, {0x01, 0x80, 0x00, 0xFF}), posEntry(0xFFFF)}},
            {"systemBoard",
             {posEntry(0xFCFA, {0x11, 0x22, 0x33, 0x44}), posEntry(0x0000, {0x01, 0, 0, 0})}}});
    AdapterMachine m(machine, kTestFile);
    ASSERT_TRUE(m.ok()) << m.error();
    m.update();
    json d = m.decoded();
    EXPECT_EQ(d["systemBoardPresent"], 1);
    EXPECT_EQ(d["slots"].size(), 2u);
    const json& board = d["systemBoard"];
    ASSERT_TRUE(board.is_object());
    EXPECT_EQ(board["adapterIdHex"], "fcfa");
    EXPECT_EQ(board["name"], " Test system board");
    // Only the first board entry's bytes, 11 22 33 44 in hex, are kept in the record.
    EXPECT_EQ(board["optionBytes"], json::parse("[17,34,51,68]"));
    EXPECT_EQ(board["slotFlags"], 1 + 4);
    // Reference 4 of the system board is entry 1, byte 0.
    EXPECT_EQ(board["options"][0]["setting"], " one");

    ASSERT_EQ(m.fillDmi(35), 1);
    BagGroupRows rows = m.group35();
    ASSERT_EQ(rows.size(), 2u);
    // Rows are numbered from 1, so the board would have been row 3.
    EXPECT_EQ(rows.count(3), 0u);
    const BagRow& first = rows[1];
    EXPECT_EQ(first.at(1).integer, 1u);
    EXPECT_EQ(first.at(2).integer, 1u);
    EXPECT_EQ(first.at(3).text, "1111");
    // Each option byte is written as four hex digits and a blank, the last one too: 80 becomes
    // "0080 ".
    EXPECT_EQ(first.at(4).text, "0001 0080 0000 00FF ");
    EXPECT_EQ(first.at(5).text, " Plain adapter");
    // Type 5 is used for the integers and type 8 for the texts.
    EXPECT_EQ(first.at(1).type, 5);
    EXPECT_EQ(first.at(5).type, 8);
    EXPECT_EQ(rows[2].at(2).integer, 2u);
    EXPECT_EQ(rows[2].at(3).text, "FFFF");
    EXPECT_EQ(rows[2].at(5).text, blankAnd(kMsgEmptySlotNoFlag));
}

TEST(AdapterGatherer, PresentMaskZeroFlagsEverySlotFFFFAndTheSystemBoard0) {
    SlotConfiguration c;
    c.slotCount = 3;
    // All bits are set, the system board's bit 3 included, so its flags of 0 show that it takes
    // nothing from this mask when no slot is marked present.
    c.maskA = 0xFFFF;
    json machine = machineFile(
        c, {{"slots", {posEntry(0x1111), posEntry(0xFFFF)}}, {"systemBoard", {posEntry(0xFCFA)}}});
    AdapterMachine m(machine, kTestFile);
    ASSERT_TRUE(m.ok()) << m.error();
    m.update();
    json d = m.decoded();
    ASSERT_EQ(d["slots"].size(), 3u);
    for (const json& s : d["slots"]) EXPECT_EQ(s["slotFlags"], 0xFFFF);
    ASSERT_TRUE(d["systemBoard"].is_object());
    EXPECT_EQ(d["systemBoard"]["slotFlags"], 0);
    // FFFF has flag bit 2: the empty slot is named by message 1016.
    EXPECT_EQ(d["slots"][1]["name"], blankAnd(kMsgEmptySlot));
}

// Bus kind 2 is not the one whose slots are read. Update still succeeds, but it stops after the
// slot configuration and holds no records.
TEST(AdapterGatherer, OtherBusKindGivesNoBufferAndAsksNothingMore) {
    SlotConfiguration c;
    c.slotCount = 2;
    c.presentMask = 0x03;
    c.busKind = 2;
    AdapterMachine m(machineFile(c, {{"slots", {posEntry(0x1111)}}}), kTestFile);
    ASSERT_TRUE(m.ok()) << m.error();
    ASSERT_EQ(m.update(), 1);
    EXPECT_EQ(m.vuzi().GetDataBufLen(m.index(), nullptr, 0), 0u);
    // The pattern shows whether anything is written: FillDataBuf reports success yet must leave
    // the buffer alone, as the length given was 0.
    std::vector<std::uint8_t> buffer(64, 0xCD);
    EXPECT_EQ(m.vuzi().FillDataBuf(m.index(), buffer.data(), nullptr, 0), 1);
    EXPECT_EQ(buffer, std::vector<std::uint8_t>(64, 0xCD));
    EXPECT_EQ(m.traceOf("SINF_GetSlotConfiguration").size(), 1u);
    EXPECT_TRUE(m.traceOf("SINF_GetPOSConfiguration").empty());

    // Never reached the bus, so no data: the placeholder row.
    EXPECT_EQ(m.fillDmi(35), 0);
    BagGroupRows rows = m.group35();
    ASSERT_EQ(rows.size(), 1u);
    // FFFFFFFF in the slot attribute marks the placeholder row.
    EXPECT_EQ(rows[1].at(2).integer, 0xFFFFFFFFu);
}

// The steps build on each other. The calls traced before the first real update must be none, the
// placeholder must appear although records are held by then, and the refresh flag comes last
// because it changes how other groups are treated.
TEST(AdapterGatherer, OtherGroupWritesThePlaceholderRowUnlessRefreshIsFlagged) {
    SlotConfiguration c;
    c.slotCount = 2;
    c.presentMask = 0x03;
    AdapterMachine m(machineFile(c, {{"slots", {posEntry(0x1111), posEntry(0x8FDA)}}}), kTestFile);
    ASSERT_TRUE(m.ok()) << m.error();
    const auto& v = m.vuzi();

    // Groups 35 and 19 flag the adapter bit; 36 does not, and DMIUpdate runs Update only
    // for that bit.
    for (std::uint32_t group : {35u, 19u, 36u}) {
        // Starting from 0x100 shows that the bit is added to the flags already there: 0x100
        // becomes 0x102 for groups 35 and 19.
        std::uint32_t flags = 0x100;
        EXPECT_EQ(v.FlagDMIUpdates(m.index(), group, 0, &flags), 1);
        EXPECT_EQ(flags, group == 36 ? 0x100u : 0x102u) << group;
    }
    // 0x10 lacks the adapter bit, so the call succeeds without asking the library anything.
    EXPECT_EQ(v.DMIUpdate(m.index(), 0x10), 1);
    EXPECT_TRUE(m.traceOf("SINF_GetSlotConfiguration").empty());
    EXPECT_EQ(v.DMIUpdate(m.index(), kDmiFlagAdapter), 1);
    EXPECT_EQ(m.traceOf("SINF_GetSlotConfiguration").size(), 1u);

    // Filling group 36 reports 0, yet it leaves the placeholder in group 35.
    EXPECT_EQ(m.fillDmi(36), 0);
    BagGroupRows rows = m.group35();
    ASSERT_EQ(rows.size(), 1u);
    const BagRow& row = rows[1];
    EXPECT_EQ(row.at(1).integer, 1u);
    EXPECT_EQ(row.at(2).integer, 0xFFFFFFFFu);
    for (std::uint32_t id : {3u, 4u, 5u}) {
        EXPECT_EQ(row.at(id).type, 8) << id;
        EXPECT_EQ(row.at(id).text, "") << id;
    }

    // Once refresh is flagged, even group 99 raises the adapter bit, and filling group 36 writes
    // the real rows.
    EXPECT_EQ(v.FlagDMIRefresh(0), 1);
    std::uint32_t flags = 0;
    v.FlagDMIUpdates(m.index(), 99, 0, &flags);
    EXPECT_EQ(flags, kDmiFlagAdapter);
    EXPECT_EQ(m.fillDmi(36), 1);
    rows = m.group35();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1].at(3).text, "1111");
    EXPECT_EQ(rows[2].at(5).text, " Token-ring test adapter");
}

// The expected packet is put together byte by byte, a 32-byte header and then two records, so that
// a moved field shows even where the decoder used by the other tests would follow the move.
TEST(AdapterGatherer, PacketBytesAreLaidOutAsTheHostReadsThem) {
    SlotConfiguration c;
    c.slotCount = 2;
    c.presentMask = 0x03;
    c.maskA = 0x01;
    c.maskC = 0x02;
    c.wordE = 0x1234;
    c.wordF = 0x5678;
    // Byte 3 holds FE, which under mask FE equals the choice value, so the option's setting is "
    // On". MaskA gives slot 0 flag 2, and maskC gives slot 1 flag 8.
    AdapterMachine m(
        machineFile(c, {{"slots", {posEntry(0x4321, {1, 2, 3, 0xFE}), posEntry(0xFFFF)}}}),
        "4321 1 Ab\n0\n1 1 3 FE Op\nFE On\n#\n");
    ASSERT_TRUE(m.ok()) << m.error();
    m.update();
    const std::vector<std::uint8_t> p = m.packet();

    const std::string empty = blankAnd(kMsgEmptySlotNoFlag);
    // 182 bytes: the fixed part of 170, and three texts of three characters with a NUL each.
    const std::size_t record0 = 170 + 4 + 4 + 4;  // " Ab", " Op", " On" with their NULs
    const std::size_t record1 = 170 + empty.size() + 1;
    std::vector<std::uint8_t> want = {
        0,    0,    0,    0,                   // total length, below
        0x4D, 0x30, 0x20, 0x10, 0,   0, 0, 0,  // packet ID, 0
        1,    0,    0,    0,    2,   0,        // file read, no system board, 2 slots
        0x34, 0x12, 0x78, 0x56, 1,   0,        // words E and F, bus kind 1
        32,   0,    0,    0,    170, 0, 0, 0,  // first record, fixed part
    };
    // The total counts the header too: 32 + 182 + the second record.
    le::put32(want.data(), 0, static_cast<std::uint32_t>(32 + record0 + record1));
    // Appends the 170-byte fixed part of one record. The record's texts must be appended right
    // after it, since the 170 at offset 8 says they start there.
    auto fixed = [&](std::uint16_t id, std::size_t length, std::uint16_t options,
                     std::array<std::uint8_t, 4> bytes, std::uint16_t flags) {
        std::vector<std::uint8_t> f(170, 0);
        le::put16(f.data(), 0, id);
        le::put16(f.data(), 2, static_cast<std::uint16_t>(length));
        le::put32(f.data(), 8, 170);
        le::put16(f.data(), 12, options);
        // Each option byte takes up a 16-bit word, so the four fill offsets 16 to 23 and the flags
        // follow at 24.
        for (int b = 0; b < 4; ++b) le::put16(f.data(), 16 + 2 * b, bytes[b]);
        le::put16(f.data(), 24, flags);
        want.insert(want.end(), f.begin(), f.end());
    };
    auto text = [&](const std::string& t) {
        want.insert(want.end(), t.begin(), t.end());
        want.push_back(0);
    };
    fixed(0x4321, record0, 1, {1, 2, 3, 0xFE}, 1 | 2);
    text(" Ab");
    text(" Op");
    text(" On");
    fixed(0xFFFF, record1, 0, {0, 0, 0, 0}, 1 | 8);
    text(empty);
    // The sizes must agree before the loop below, which indexes both buffers with the same
    // offsets.
    ASSERT_EQ(p.size(), want.size());
    // The reserved fields hold nothing a receiver may use: compare around them.
    for (std::size_t at : {std::size_t{32}, 32 + record0}) {
        // Taking the packet's own bytes at offsets 4 to 7 and 26 to 169 makes them equal by
        // definition. The second record starts at 32 + 182 = 214.
        for (std::size_t i = 4; i < 8; ++i) want[at + i] = p[at + i];
        for (std::size_t i = 26; i < 170; ++i) want[at + i] = p[at + i];
    }
    EXPECT_EQ(p, want);
}

// Twelve slots are reported but eight is the limit, in the packet and in the rows alike. Only slot
// 0 is given an entry, so slot 7 reads as empty.
TEST(AdapterGatherer, SlotCountAbove8IsClampedToTheBlocksEntries) {
    SlotConfiguration c;
    c.slotCount = 12;
    json machine =
        machineFile(c, {{"slots", {posEntry(0x1111)}}, {"systemBoard", {posEntry(0xFCFA)}}});
    AdapterMachine m(machine, kTestFile);
    ASSERT_TRUE(m.ok()) << m.error();
    m.update();
    json d = m.decoded();
    EXPECT_EQ(d["slotCount"], 8);
    ASSERT_EQ(d["slots"].size(), 8u);
    EXPECT_EQ(d["slots"][7]["adapterIdHex"], "ffff");
    EXPECT_EQ(d["systemBoard"]["slotFlags"], 0);  // j = 8 is past the (clamped) count
    ASSERT_EQ(m.fillDmi(35), 1);
    EXPECT_EQ(m.group35().size(), 8u);
}

TEST(AdapterGatherer, WithoutTheOptionSelectBlockEverySlotIsEmpty) {
    SlotConfiguration c;
    c.slotCount = 2;
    c.presentMask = 0x03;
    // Both slots get flag 2, so message 1016 is the name to expect for each.
    c.maskA = 0x03;
    // No block at all, and a block longer than the 116 bytes of room the gatherer has.
    json longer = {{"slots", {posEntry(0x1111, {1, 2, 3, 4})}},
                   {"systemBoard", {posEntry(0xFCFA)}},
                   {"length", 200}};
    // Each case has a machine of its own, so the calls traced belong to that case alone.
    for (const json& pos : {json(nullptr), longer}) {
        AdapterMachine m(machineFile(c, pos), kTestFile);
        ASSERT_TRUE(m.ok()) << m.error();
        m.update();
        json d = m.decoded();
        EXPECT_EQ(d["systemBoardPresent"], 0) << pos;
        ASSERT_EQ(d["slots"].size(), 2u);
        for (const json& s : d["slots"]) {
            EXPECT_EQ(s["adapterIdHex"], "ffff") << pos;
            EXPECT_EQ(s["optionBytes"], json::parse("[0,0,0,0]"));
            EXPECT_EQ(s["name"], blankAnd(kMsgEmptySlot));
        }
        // The first call passes length 0 to learn the size, the second asks for the block.
        std::vector<std::string> calls = m.traceOf("SINF_GetPOSConfiguration");
        ASSERT_EQ(calls.size(), 2u);
        EXPECT_NE(calls[0].find(" length=0 "), std::string::npos) << calls[0];
        if (pos.is_object()) {
            // Told 200, it offers no more than its 116 bytes, and the call fails.
            EXPECT_NE(calls[1].find(" length=116 result=0 "), std::string::npos) << calls[1];
        }
    }
}

// Records are built on the right bus, then the same gatherer meets another one. The packet is
// withdrawn, but the rows still come from the records held.
TEST(AdapterGatherer, OtherBusKindAfterRecordsWereBuiltKeepsToTheRecordsHeld) {
    SlotConfiguration two;
    two.slotCount = 2;
    two.presentMask = 0x03;
    AdapterMachine m(machineFile(two, {{"slots", {posEntry(0x1111), posEntry(0x8FDA)}}}),
                     kTestFile);
    ASSERT_TRUE(m.ok()) << m.error();
    m.update();
    // More than the 32-byte header, so records are in the packet.
    EXPECT_GT(m.vuzi().GetDataBufLen(m.index(), nullptr, 0), 32u);

    // Now the library reports eight slots on another bus.
    SlotConfiguration eight;
    eight.slotCount = 8;
    eight.presentMask = 0xFF;
    eight.busKind = 2;
    // Switching the machine keeps the gatherer and its records; a new AdapterMachine would start
    // without them.
    m.switchMachine(machineFile(eight, nullptr));
    m.update();
    EXPECT_EQ(m.vuzi().GetDataBufLen(m.index(), nullptr, 0), 0u);
    ASSERT_EQ(m.fillDmi(35), 1);
    BagGroupRows rows = m.group35();
    // Eight slots are reported now, but only two records exist, so the number of rows must follow
    // the records.
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1].at(5).text, " Plain adapter");
    EXPECT_EQ(rows[2].at(5).text, " Token-ring test adapter");
}

// Keeps the two example files in step with each other: an adapter in the machine file without a
// record in adapter.dat, or with option bytes that no choice covers, fails here.
TEST(AdapterGatherer, ExampleFilesDescribeTheOptionSelectMachine) {
    const std::string dir = testsupport::joinPath(testsupport::sourceDir(), "examples");
    const json machine = json::parse(testsupport::readFile(testsupport::joinPath(
        testsupport::joinPath(dir, "machines"), "option-select-machine.json")));
    const std::string adapterDat = testsupport::readFile(testsupport::joinPath(dir, "adapter.dat"));
    ASSERT_FALSE(adapterDat.empty());
    AdapterMachine m(machine, adapterDat.c_str());
    ASSERT_TRUE(m.ok()) << m.error();
    m.update();
    json d = m.decoded();
    EXPECT_EQ(d["descriptionFileRead"], 1);
    EXPECT_EQ(d["systemBoardPresent"], 1);
    ASSERT_EQ(d["slots"].size(), 8u);
    // Every adapter is described and every option of it found a matching choice.
    const std::string noMatch = testsupport::messageText(1140);
    // The name is compared with the undescribed text and each setting with message 1140, the two
    // signs of something the file does not cover.
    auto check = [&](const json& r) {
        EXPECT_NE(r["name"], blankAnd(kMsgUndescribed)) << r;
        for (const json& o : r["options"]) EXPECT_NE(o["setting"], noMatch) << r["name"] << o;
    };
    // Empty slots are left out, as they have no record in the file to check.
    for (const json& s : d["slots"])
        if (!s["empty"]) check(s);
    check(d["systemBoard"]);
    EXPECT_GE(d["systemBoard"]["options"].size(), 3u);
    const json& token = d["slots"][1]["options"];
    ASSERT_FALSE(token.empty());
    // The address entry is looked for at the end, because it is appended after the record's own
    // options.
    EXPECT_EQ(token.back(), (json{{"name", blankAnd(kMsgAddress)}, {"setting", "10005AC81F2B"}}));
}
