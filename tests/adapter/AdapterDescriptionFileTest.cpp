// The reader of adapter.dat, white-box: files written into a scratch folder that is the
// current directory, located and read as the adapter gatherer does.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "framework/Str.h"
#include "gatherers/adapter/AdapterDescriptionFile.h"
#include "tests/support/TestEnvironment.h"

using testsupport::ScratchDir;
using testsupport::writeFile;
using Mode = AdapterDescriptionFile::RecordMode;

namespace {

constexpr auto kNone = AdapterDescriptionFile::kNoRecord;

// Converted through Str, as the settings it is compared with are, so the tests do not depend on
// the message's wording.
std::string noMatchText() {
    return Str(AdapterDescriptionFile::kNoMatchMessage).c_str();
}

// Writes `content` as adapter.dat in the current (scratch) folder and opens it.
class AdapterFile : public ::testing::Test {
  protected:
    // Closing first lets one test write several files in turn. Positions located in the earlier
    // file must not be used after this. A failed open ends only this helper, not the calling test.
    void write(const std::string& content) {
        file.Close();
        writeFile("adapter.dat", content);
        ASSERT_TRUE(file.Open());
    }
    // The result's slot[i] belongs to slots[i], whatever the order of the records in the file. The
    // default system board ID, FFFF, asks for no system board record.
    AdapterDescriptionFile::RecordPositions locate(std::vector<std::uint16_t> slots,
                                                   std::uint16_t systemBoard = 0xFFFF) {
        AdapterDescriptionFile::RecordPositions p;
        file.LocateRecords(slots.data(), static_cast<std::uint16_t>(slots.size()), systemBoard, p);
        return p;
    }
    // The option references of the record index into `bytes`, four for a slot; the default of
    // zeros suits records whose settings a test does not look at.
    AdapterDescription readSlot(AdapterDescriptionFile::Position at,
                                std::vector<std::uint8_t> bytes = {0, 0, 0, 0}) {
        AdapterDescription d;
        file.ReadRecord(at, bytes.data(), bytes.size(), Mode::Slot, d);
        return d;
    }
    // Locates and reads one slot adapter in one go.
    AdapterDescription describe(std::uint16_t id, std::vector<std::uint8_t> bytes = {0, 0, 0, 0}) {
        auto p = locate({id});
        EXPECT_NE(p.slot[0], kNone) << std::hex << id;
        return readSlot(p.slot[0], bytes);
    }

    // Declared before `file`, so the folder is set up before the reader exists and outlives it.
    ScratchDir scratch;
    AdapterDescriptionFile file;
};

}  // namespace

// The fixture itself writes nothing, so the folder holds no adapter.dat here.
TEST_F(AdapterFile, MissingFileDoesNotOpen) {
    EXPECT_FALSE(file.Open());
}

// Two slots hold 2222 and the file has two records with that ID: both slots must get the first
// one's position. The IDs are asked for in another order than the file has them, and the empty
// slot between them gets no position.
TEST_F(AdapterFile, SlotsSharingAnIdShareTheFirstRecordWithIt) {
    write(
        "2222 0 Twin adapter\n0\n#\n"
        "2222 0 Second record of the same ID\n0\n#\n"
        "1111 0 Last one\n0\n#\n");
    auto p = locate({0x2222, 0xFFFF, 0x2222, 0x1111});
    EXPECT_NE(p.slot[0], kNone);
    EXPECT_EQ(p.slot[0], p.slot[2]);
    EXPECT_EQ(p.slot[1], kNone);
    EXPECT_NE(p.slot[3], kNone);
    EXPECT_EQ(p.systemBoard, kNone);
    EXPECT_STREQ(readSlot(p.slot[2]).name.c_str(), " Twin adapter");
    EXPECT_STREQ(readSlot(p.slot[3]).name.c_str(), " Last one");
}

TEST_F(AdapterFile, SystemBoardIsLookedUpOnlyForARealId) {
    write(
        "0000 0 Record keyed 0000\n0\n#\n"
        "FCFA 0 System board\n0\n#\n"
        "1111 0 Adapter\n0\n#\n");
    // The file does have a record keyed 0000, so finding none shows that a system board ID of 0000
    // is not looked up at all. The slot asked for in the same call is still found.
    auto zero = locate({0x1111}, 0x0000);
    EXPECT_EQ(zero.systemBoard, kNone);
    EXPECT_NE(zero.slot[0], kNone);
    EXPECT_EQ(locate({0x1111}, 0xFFFF).systemBoard, kNone);
    // A slot holding 0000 is a real adapter and is looked up.
    EXPECT_NE(locate({0x0000}, 0x0000).slot[0], kNone);

    // An empty slot list is allowed: the pass then looks for the system board alone.
    auto board = locate({}, 0xFCFA);
    ASSERT_NE(board.systemBoard, kNone);
    AdapterDescription d;
    // The system board is read with 32 bytes, eight entries of four, where a slot has four bytes.
    std::uint8_t bytes[32] = {};
    file.ReadRecord(board.systemBoard, bytes, sizeof bytes, Mode::SystemBoard, d);
    EXPECT_STREQ(d.name.c_str(), " System board");
}

TEST_F(AdapterFile, IndexPassEndsAtFFFFAndAtANonNumber) {
    write(
        "1111 0 Before\n0\n#\n"
        "FFFF 0 Ends the pass\n0\n#\n"
        "2222 0 After\n0\n#\n");
    // The pass runs in file order: 1111 is met first, then FFFF stops it, so 2222 behind it stays
    // unfound.
    auto p = locate({0x1111, 0x2222});
    EXPECT_NE(p.slot[0], kNone);
    EXPECT_EQ(p.slot[1], kNone);

    // The first thing the pass wants is an ID, and "#" is no number, so it stops before reaching
    // 1111.
    write("# a comment line first\n1111 0 Never found\n0\n#\n");
    EXPECT_EQ(locate({0x1111}).slot[0], kNone);

    // Once every wanted record is found the tail is never read, however malformed.
    write("1111 0 Wanted\n0\n#\nzz not a record @@@\n\x01\x02 2222 0 Lost\n0\n#\n");
    auto tail = locate({0x1111});
    ASSERT_NE(tail.slot[0], kNone);
    EXPECT_STREQ(readSlot(tail.slot[0]).name.c_str(), " Wanted");
    // Asking for 2222 as well forces the pass into the tail, where it stops at "zz".
    EXPECT_EQ(locate({0x1111, 0x2222}).slot[1], kNone);
}

TEST_F(AdapterFile, OptionCountIsClampedTo18) {
    std::string record = "1111 25 Many options\n0\n";
    // An option line gives the number of choices, the number of bytes, then a reference and a mask
    // for each byte. A choice matches when each byte, ANDed with its mask, equals its value; mask
    // 00 with value 00 therefore matches any byte.
    for (int i = 1; i <= 25; ++i) record += "1 1 0 00 opt" + std::to_string(i) + "\n00 set\n";
    record += "#\n2222 0 Next\n0\n#\n";
    write(record);
    auto d = describe(0x1111);
    ASSERT_EQ(d.optionCount, 18);
    EXPECT_STREQ(d.options[0].name.c_str(), " opt1");
    EXPECT_STREQ(d.options[17].name.c_str(), " opt18");
    EXPECT_STREQ(d.options[17].setting.c_str(), " set");
    // The seven options beyond the limit are still in the file, and the pass must get over them to
    // find this record.
    EXPECT_STREQ(describe(0x2222).name.c_str(), " Next");
}

// The second option refers to byte 4, one past a slot's last byte. Its two choice lines must still
// be consumed, or they would be taken for the next option's header. The third option then moves up
// to index 1, so the count is 2.
TEST_F(AdapterFile, SlotOptionStartingBeyondByte3IsDroppedWithItsChoices) {
    write(
        "1111 3 Drops one\n0\n"
        "1 1 0 FF First\n"
        "12 first setting\n"
        "2 1 4 FF Beyond the slot bytes\n"
        "00 never\n"
        "12 never either\n"
        "1 1 1 FF Third\n"
        "34 third setting\n"
        "#\n");
    auto p = locate({0x1111});
    auto d = readSlot(p.slot[0], {0x12, 0x34, 0, 0});
    ASSERT_EQ(d.optionCount, 2);
    EXPECT_STREQ(d.options[0].setting.c_str(), " first setting");
    EXPECT_STREQ(d.options[1].name.c_str(), " Third");
    EXPECT_STREQ(d.options[1].setting.c_str(), " third setting");
    EXPECT_STREQ(d.options[2].name.c_str(), "");

    // The system board has no drop rule: reference 4 is entry 1, byte 0.
    std::uint8_t board[32] = {0x12, 0x34, 0, 0, 0x12};
    // Read in system board mode, the same record keeps its three options. Byte 4 holds 12, so the
    // dropped option's second choice now matches.
    AdapterDescription b;
    file.ReadRecord(p.slot[0], board, sizeof board, Mode::SystemBoard, b);
    ASSERT_EQ(b.optionCount, 3);
    EXPECT_STREQ(b.options[1].setting.c_str(), " never either");
}

// Four ways to match nothing: no choices, a byte count of 5, a byte count of 0, and choices 01 and
// 02 against byte 00. The fifth option matches only if the choice lines of the others were
// consumed exactly. With byte count 5 each line still counts as one choice, and its 00 must not
// match although byte 0 is 00.
TEST_F(AdapterFile, UnmatchedOptionsGetMessage1140AndTheStreamStaysInStep) {
    write(
        "1111 5 No matches\n0\n"
        "0 1 0 FF No choices at all\n"
        "2 5 0 FF Byte count 5\n"
        "01 one value per line\n"
        "00 still one value\n"
        "1 0 0 FF Byte count 0\n"
        "00 never tested\n"
        "2 1 0 0F Nothing matches\n"
        "01 no\n"
        "02 no\n"
        "1 1 0 00 After them\n"
        "00 in step\n"
        "#\n");
    auto d = describe(0x1111, {0x00, 0, 0, 0});
    ASSERT_EQ(d.optionCount, 5);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(d.options[i].setting.c_str(), noMatchText()) << d.options[i].name.c_str();
    EXPECT_STREQ(d.options[4].setting.c_str(), " in step");
    // If the message text were empty, settings left blank would pass the comparisons above.
    EXPECT_FALSE(noMatchText().empty());
}

// Byte 5F under mask F0 gives 50, and 1B under 0F gives 0B. The first choice fails on its second
// byte, the second matches, and the equal third is not considered. In the other option 5F and 1B
// both give 01 under mask 01, and the last two bytes are compared whole.
TEST_F(AdapterFile, FirstMatchingChoiceWinsAndTextsKeepTheirBlanks) {
    write(
        "1111 2    Three blanks before\n3\n"
        "3 2 0 F0 1 0F Two bytes\n"
        "50 0A no: byte 1 differs\n"
        "50 0B   winner with blanks\n"
        "50 0B later match, ignored\n"
        "1 4 0 01 1 01 2 FF 3 FF Four bytes\n"
        "01 01 80 FF four-byte match\n"
        "#\n");
    auto d = describe(0x1111, {0x5F, 0x1B, 0x80, 0xFF});
    // Only the count is taken off the line: the blank that separates it and the three after it all
    // stay in the name.
    EXPECT_STREQ(d.name.c_str(), "    Three blanks before");
    EXPECT_EQ(d.addressType, 3);
    ASSERT_EQ(d.optionCount, 2);
    EXPECT_STREQ(d.options[0].setting.c_str(), "   winner with blanks");
    EXPECT_STREQ(d.options[1].setting.c_str(), " four-byte match");
}

// The first option's 9 is decimal and reads 5A at byte 9; its second reference, 10, is hex and
// reads C3 at byte 16. The other option has them swapped: 10 is now decimal and reads 0A, and hex
// 9 reads 5A again.
TEST_F(AdapterFile, SystemBoardReferencesReadReference1InDecimalTheOthersInHex) {
    write(
        "FCFA 2 Board\n1\n"
        "2 2 9 FF 10 FF Written 9 and 10\n"
        "5A 0A wrong: reference 2 taken as decimal 10\n"
        "5A C3 entry 2 byte 1 and entry 4 byte 0\n"
        "1 2 10 FF 9 FF Decimal 10 then hex 9\n"
        "0A 5A entry 2 byte 2 and entry 2 byte 1\n"
        "#\n");
    auto p = locate({}, 0xFCFA);
    ASSERT_NE(p.systemBoard, kNone);
    std::uint8_t board[32] = {};
    board[9] = 0x5A;   // entry 2, byte 1
    board[10] = 0x0A;  // entry 2, byte 2
    board[16] = 0xC3;  // entry 4, byte 0
    AdapterDescription d;
    file.ReadRecord(p.systemBoard, board, sizeof board, Mode::SystemBoard, d);
    ASSERT_EQ(d.optionCount, 2);
    EXPECT_STREQ(d.options[0].setting.c_str(), " entry 2 byte 1 and entry 4 byte 0");
    EXPECT_STREQ(d.options[1].setting.c_str(), " entry 2 byte 2 and entry 2 byte 1");
}

// Mask 00 makes any byte that is read match value 00, so only the range check can keep these
// choices from matching. Reference 7 lies past a slot's four bytes, and 40, hex 64, past the
// board's 32.
TEST_F(AdapterFile, ReferencesOutsideTheBytesSuppliedNeverMatch) {
    write(
        "1111 1 Slot\n0\n"
        "1 2 0 00 7 00 Reference 2 past byte 3\n"
        "00 00 would match a zero byte\n"
        "#\n"
        "FCFA 1 Board\n0\n"
        "1 2 0 00 40 00 Reference 2 past byte 31\n"
        "00 00 would match a zero byte\n"
        "#\n");
    auto p = locate({0x1111}, 0xFCFA);
    EXPECT_EQ(readSlot(p.slot[0]).options[0].setting.c_str(), noMatchText());
    std::uint8_t board[32] = {};
    AdapterDescription d;
    file.ReadRecord(p.systemBoard, board, sizeof board, Mode::SystemBoard, d);
    EXPECT_EQ(d.options[0].setting.c_str(), noMatchText());
}

TEST_F(AdapterFile, CrLfFileReadsLikeAnLfFile) {
    const std::string lf =
        "1111 1 Token adapter\n2\n"
        "2 1 0 01 Data rate\n"
        "00 4 Mbit/s\n"
        "01 16 Mbit/s\n"
        "#  separator\n"
        "\n"
        "2222 0 Second\n0\n#\n";
    // Every line end is doubled to CR LF, the separator and the blank line included.
    std::string crlf;
    for (char c : lf) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);

    std::vector<std::string> results;
    for (const std::string& content : {lf, crlf}) {
        write(content);
        auto p = locate({0x2222, 0x1111});
        ASSERT_NE(p.slot[0], kNone);
        auto d = readSlot(p.slot[1], {0x01, 0, 0, 0});
        // The texts are joined into one string, so a carriage return left at the end of any of
        // them shows up in the comparison.
        std::string flat = std::string(d.name.c_str()) + "|" + std::to_string(d.addressType) + "|" +
                           d.options[0].name.c_str() + "|" + d.options[0].setting.c_str() + "|" +
                           readSlot(p.slot[0]).name.c_str();
        results.push_back(flat);
    }
    // Byte 01 under mask 01 picks the second choice.
    EXPECT_EQ(results[0], " Token adapter|2| Data rate| 16 Mbit/s| Second");
    EXPECT_EQ(results[1], results[0]);
}

TEST_F(AdapterFile, OverlongTextsAndLinesStayWithinTheirLimits) {
    const std::string longName(200, 'n');
    const std::string longSetting(200, 's');
    // A line of more than 1023 characters in a skipped record, with "#" where a reader that
    // works in 1024-character pieces would see the start of its second piece (the line
    // begins with the 9 characters of the option header), and a line after it that looks
    // like the wanted record.
    const std::string longLine = std::string(1023 - 9, 'x') + "#not a separator";
    // The skipped record must be passed over by whole lines. Taking the middle of the long line
    // for a separator would make the decoy the record found for 2222, and the name checked below
    // would differ.
    write("1111 1 Skipped\n0\n1 1 0 00 " + longLine +
          "\n"
          "2222 Decoy inside the skipped record\n"
          "#\n"
          "2222 1 " +
          longName +
          "\n0\n"
          "1 1 0 00 Option\n"
          "00 " +
          longSetting +
          "\n"
          "#\n");
    auto d = describe(0x2222);
    EXPECT_EQ(std::string(d.name.c_str()), " " + std::string(kMaxAdapterTextLength - 1, 'n'));
    ASSERT_EQ(d.optionCount, 1);
    // Choice texts hold 124 characters: the blank and 123 of the rest.
    EXPECT_EQ(std::string(d.options[0].setting.c_str()), " " + std::string(123, 's'));
    EXPECT_STREQ(d.options[0].name.c_str(), " Option");

    auto skipped = describe(0x1111);
    // Option names hold 127 characters: the blank and 126 of the rest.
    EXPECT_EQ(std::string(skipped.options[0].name.c_str()), " " + longLine.substr(0, 126));
}

// An ID of five hex digits does not fit 16 bits. It counts as no number and ends the pass, just as
// text would.
TEST_F(AdapterFile, NumbersOver16BitsAreMalformed) {
    write("1111 0 Before\n0\n#\n12345 0 Too wide an ID\n0\n#\n2222 0 After\n0\n#\n");
    auto p = locate({0x1111, 0x2222, 0x2345});
    EXPECT_NE(p.slot[0], kNone);
    EXPECT_EQ(p.slot[1], kNone);  // the pass stopped at the wide ID
    EXPECT_EQ(p.slot[2], kNone);  // which did not wrap to 2345

    // 70000 is above 65535. The ID before it is good, so the record is found, but it gives no
    // options.
    write("1111 70000 Wide count\n0\n#\n");
    auto d = describe(0x1111);
    EXPECT_EQ(d.optionCount, 0);
}

// The first record breaks at "zz", the second has no name, and the third ends with the file in the
// middle of an option. Each must still be located, and reading one must leave nothing behind that
// changes the next.
TEST_F(AdapterFile, MalformedRecordAffectsNoOther) {
    write(
        "1111 3 Broken\n1\n"
        "1 1 0 FF Good option\n"
        "AA good setting\n"
        "1 1 zz FF Text where reference 1 belongs\n"
        "AA lost\n"
        "1 1 0 FF Never reached\n"
        "AA lost too\n"
        "#\n"
        "2222 1\n0\n"
        "1 1 1 0F Empty name before it\n"
        "0B fine\n"
        "#\n"
        "3333 2 Cut short by the end of the file\n0\n1 1 0 FF Only");
    auto p = locate({0x2222, 0x1111, 0x3333});
    ASSERT_NE(p.slot[1], kNone);
    ASSERT_NE(p.slot[2], kNone);
    auto broken = readSlot(p.slot[1], {0xAA, 0, 0, 0});
    EXPECT_STREQ(broken.name.c_str(), " Broken");
    // The declared count stands although reading stopped in the second option; the options not
    // completed carry the no-match text, and the third never got a name.
    ASSERT_EQ(broken.optionCount, 3);
    EXPECT_STREQ(broken.options[0].setting.c_str(), " good setting");
    EXPECT_EQ(broken.options[1].setting.c_str(), noMatchText());
    EXPECT_EQ(broken.options[2].setting.c_str(), noMatchText());
    EXPECT_STREQ(broken.options[2].name.c_str(), "");

    // Read after the broken one: untouched by its failure; its empty name is kept empty.
    auto fine = readSlot(p.slot[0], {0, 0x1B, 0, 0});
    EXPECT_STREQ(fine.name.c_str(), "");
    ASSERT_EQ(fine.optionCount, 1);
    EXPECT_STREQ(fine.options[0].setting.c_str(), " fine");

    // The file ends right after this option's header, so its name is known but no choice is.
    auto cut = readSlot(p.slot[2]);
    EXPECT_STREQ(cut.name.c_str(), " Cut short by the end of the file");
    EXPECT_EQ(cut.optionCount, 2);
    EXPECT_STREQ(cut.options[0].name.c_str(), " Only");
    EXPECT_EQ(cut.options[1].setting.c_str(), noMatchText());
    // The read before this one ran into the end of the file, which must not keep an earlier record
    // from being read again.
    EXPECT_STREQ(readSlot(p.slot[0], {0, 0x1B, 0, 0}).options[0].setting.c_str(), " fine");
}
