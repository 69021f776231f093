// The host's bag reader (host/bag/BagReader.cpp, compiled into this program) on bags that the
// library wrote, and its check of damaged ones.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "dmibag/BagFile.h"
#include "dmibag/DMIGroupRecord.h"
#include "host/bag/BagPrinter.h"
#include "host/bag/BagReader.h"
#include "host/bag/DmiBagSummary.h"
#include "tests/dmibag/BagTestSupport.h"
#include "tests/support/TestEnvironment.h"
#include "tools/bench/BagImageWriter.h"

using namespace bagtest;

namespace {

// Group 36 with two rows and a row index, group 7 with one row and no index (added to the
// bag at `path` when there is one).
void writeSampleRows(const std::string& path) {
    BagFile bag(path.c_str(), 0, kSig, kN, 0xFFFFFFFF, false, true);
    {
        DMIGroupRecord r(&bag, 36, 1, 1, -1);
        r.SetIntegerAttribute(1, 5, 7);
        r.SetStringAttribute(2, 8, "Intel Corporation");
        r.SetIntegerAttribute(3, 5, static_cast<std::uint32_t>(-2));
        r.RegisterRow();
    }
    {
        DMIGroupRecord r(&bag, 36, 2, 1, -1);
        r.SetIntegerAttribute(1, 5, 9);
        r.SetStringAttribute(2, 8, "say \"hi\"");
        r.SetInteger64Attribute(4, 6, 0x100000005ull);
        r.SetDateAttribute(5, "19990101000000.000000+000");
        r.RegisterRow();
    }
    {
        DMIGroupRecord r(&bag, 7, 1, 0, 0);
        r.SetIntegerAttribute(1, 3, 42);
        const unsigned char octets[] = {0xDE, 0xAD};
        r.SetOctetStringAttribute(2, octets, 2);
    }
}

std::string writeSampleBag(testsupport::ScratchDir& dir) {
    const std::string path = dir.file("KOVRDMI.BAG");
    writeSampleRows(path);
    return path;
}

// The store's problems, as the whole-file reader names them.
std::vector<std::string> storeProblems(const std::string& path) {
    host::BagDocument doc;
    std::string error;
    EXPECT_TRUE(host::readBag(path, doc, error)) << error;
    return doc.storeProblems;
}

host::BagSummary readBack(const std::string& path, const std::set<std::uint32_t>& groups) {
    host::BagSummary s;
    host::readBagSummary(path, groups, s);
    return s;
}

}  // namespace

TEST(BagReader, DumpsEveryGroupRowAndAttribute) {
    testsupport::ScratchDir dir(false);
    const std::string path = writeSampleBag(dir);
    std::ostringstream out;
    std::string error;
    ASSERT_TRUE(host::dumpBag(path, out, error)) << error;
    const std::string text = out.str();
    for (const char* expected :
         {"signature 0x444d4931, magic 0xfe348911, 20 entries per index block", "Group 7: 1 row\n",
          "  no row index\n", "  row 1 (key 0x00070001): expiry not set, 2 attributes\n",
          "    attribute 1 number of expansion slots: gauge = 42\n",
          "    attribute 2 second count (none: -1): octet string = de ad\n", "Group 36: 2 rows\n",
          "  row index: 2 nodes, first 7, last 9\n", "    tag 7 -> row 1 (prev none, next 9)\n",
          "    tag 9 -> row 2 (prev 7, next none)\n",
          "  row 1 (key 0x00240001): expiry never, 3 attributes\n",
          "    attribute 1 row (row key): integer = 7\n",
          "    attribute 2 base class: display string = \"Intel Corporation\"\n",
          "    attribute 3 description: integer = -2\n",
          "    attribute 2 base class: display string = \"say \\\"hi\\\"\"\n",
          "    attribute 4 vendor ID: 64-bit integer = 4294967301\n",
          "    attribute 5 device ID: date = \"19990101000000.000000+000\"\n",
          "No problems found.\n"}) {
        EXPECT_NE(text.find(expected), std::string::npos) << "missing: " << expected << "\n"
                                                          << text;
    }
    std::vector<std::string> problems;
    EXPECT_TRUE(host::checkBag(path, problems));
    EXPECT_TRUE(problems.empty());
}

TEST(BagReader, JsonForm) {
    testsupport::ScratchDir dir(false);
    const std::string path = writeSampleBag(dir);
    std::string error;
    nlohmann::json j = host::bagToJson(path, error);
    ASSERT_FALSE(j.is_null()) << error;
    EXPECT_EQ(j["signature"], "0x444d4931");
    EXPECT_EQ(j["entriesPerIndexBlock"], 20);
    ASSERT_EQ(j["groups"].size(), 2u);
    const auto& g36 = j["groups"][1];
    EXPECT_EQ(g36["id"], 36);
    EXPECT_EQ(g36["rowIndex"]["numRows"], 2);
    EXPECT_EQ(g36["rowIndex"]["nodes"][1]["tag"], 9);
    EXPECT_EQ(g36["rows"][0]["expiry"], 0xFFFFFFFFu);
    EXPECT_EQ(g36["rows"][0]["attributes"][1]["value"], "Intel Corporation");
    EXPECT_EQ(g36["rows"][0]["attributes"][2]["value"], -2);
    EXPECT_EQ(g36["rows"][0]["attributes"][0]["typeName"], "integer");
    EXPECT_EQ(g36["rows"][0]["attributes"][0]["length"], 15);
    EXPECT_TRUE(j["groups"][0]["rowIndex"].is_null());
    EXPECT_TRUE(j["problems"].empty());

    nlohmann::json missing = host::bagToJson(dir.file("none"), error);
    EXPECT_TRUE(missing.is_null());
    EXPECT_NE(error.find("cannot open"), std::string::npos) << error;
}

TEST(BagReader, TheCheckNamesADamagedRowAndIndex) {
    testsupport::ScratchDir dir(false);
    const std::string path = writeSampleBag(dir);
    {
        // Damage through the store itself, so that the file stays sound as a store.
        BagFile bag(path.c_str(), 0, kSig, kN, 0xFFFFFFFF, false, true);
        Bytes row(27);
        put32(row, 0, 0x00249999);  // another tag
        put32(row, 8, 1);
        put32(row, 12, 1);
        put32(row, 16, 15);
        put16(row, 20, 5);
        ASSERT_TRUE(bag.Write(0x00240001, row.data(), 27));
        Bytes index(16);
        put32(index, 0, 3);  // three nodes in room for one
        ASSERT_TRUE(bag.Write(0x0007FFFF, index.data(), 16));
        Bytes zeroLength(27);
        put32(zeroLength, 0, 0x00240002);
        put32(zeroLength, 8, 1);
        put32(zeroLength, 12, 1);  // attribute length 0
        ASSERT_TRUE(bag.Write(0x00240002, zeroLength.data(), 27));
    }
    std::vector<std::string> problems;
    EXPECT_FALSE(host::checkBag(path, problems));
    std::string all;
    for (const auto& p : problems) all += p + "\n";
    EXPECT_NE(all.find("the row record 0x00240001 (group 36, row 1) has the tag 0x00249999, not "
                       "its own key: the library ignores it"),
              std::string::npos)
        << all;
    EXPECT_NE(
        all.find("the row index of group 7 (key 0x0007ffff) declares 3 rows but holds only 1"),
        std::string::npos)
        << all;
    EXPECT_NE(all.find("the row record 0x00240002 (group 36, row 2) attribute 0 (id 1) has the "
                       "length 0, shorter than its header"),
              std::string::npos)
        << all;
    std::ostringstream out;
    std::string error;
    ASSERT_TRUE(host::dumpBag(path, out, error));
    EXPECT_NE(out.str().find("3 problems:"), std::string::npos) << out.str();
}

TEST(BagReader, TheCheckNamesADamagedStore) {
    testsupport::ScratchDir dir(false);
    const std::string path = dir.file("bag");
    Image img(600, {kFirst, 300});
    img.next(300, 300);
    writeBytes(path, img.bytes);
    std::vector<std::string> problems;
    EXPECT_FALSE(host::checkBag(path, problems));
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_EQ(problems[0],
              "index block 1 (at 300) links back to the block at 300: the index "
              "chain loops");
    // The dump still shows what it could read, and the problem.
    std::ostringstream out;
    std::string error;
    ASSERT_TRUE(host::dumpBag(path, out, error));
    EXPECT_NE(out.str().find("2 index blocks (at 16 300)"), std::string::npos) << out.str();
    EXPECT_NE(out.str().find("the index chain loops"), std::string::npos);
}

TEST(BagReader, LinkProblemsOfAnIndexAndMissingRows) {
    testsupport::ScratchDir dir(false);
    const std::string path = dir.file("bag");
    {
        BagFile bag(path.c_str(), 0, kSig, kN, 0xFFFFFFFF, false, true);
        Bytes index(24);
        put32(index, 0, 2);
        put16(index, 4, 7);
        put16(index, 6, 9);
        put16(index, 8, 7);
        put16(index, 10, 1);
        put16(index, 12, 5);  // next should be 9
        put16(index, 14, 0xFFFF);
        put16(index, 16, 9);
        put16(index, 18, 2);
        put16(index, 20, 0xFFFF);
        put16(index, 22, 7);
        ASSERT_TRUE(bag.Write(0x0024FFFF, index.data(), 24));
    }
    std::vector<std::string> problems;
    EXPECT_FALSE(host::checkBag(path, problems));
    std::string all;
    for (const auto& p : problems) all += p + "\n";
    EXPECT_NE(all.find("row index of group 36: node 0 (tag 7) has next 5, expected 9"),
              std::string::npos)
        << all;
    EXPECT_NE(all.find("row index of group 36: the tag 7 names row 1, which the bag does not hold"),
              std::string::npos)
        << all;
}

// A run's read-back of a bag shared with another program: the other program's 3,000 rows are
// counted from the store's keys, only the run's four records are read and decoded, and a
// malformed row of the other program is not the run's problem (the whole-file reader notes
// it).
TEST(BagReader, TheRunsReadBackDecodesOnlyTheGroupsItWrote) {
    testsupport::ScratchDir dir(false);
    const std::string path = dir.file("KOVRDMI.BAG");
    ASSERT_TRUE(bench::writeBagWithRows(path, 3000));
    Bytes bytes = readBytes(path);
    const std::uint32_t firstRow = 16 + kBlock * (3000 / kN);
    ASSERT_EQ(get32(bytes, firstRow), 0x00630000u);
    put32(bytes, firstRow, 0x00631234);  // row 0 of group 99: a tag not its own
    writeBytes(path, bytes);
    writeSampleRows(path);

    const std::map<std::uint32_t, std::size_t> rows = {{7, 1}, {36, 2}, {99, 3000}};
    host::BagSummary s = readBack(path, {7, 36});
    ASSERT_TRUE(s.read) << s.error;
    EXPECT_EQ(s.recordsDecoded, 4u);  // group 36's two rows and index, group 7's row
    EXPECT_EQ(s.rowsPerGroup, rows);
    EXPECT_TRUE(s.problems.empty()) << s.problems.front();
    EXPECT_TRUE(s.storeProblems.empty());
    ASSERT_EQ(s.contents.size(), 2u);
    EXPECT_EQ(host::bagText(s.contents[36][1], 2), "Intel Corporation");
    EXPECT_EQ(host::bagInteger(s.contents[36][1], 3, 0), -2);
    EXPECT_EQ(host::bagInteger(s.contents[36][2], 4, 0), 0x100000005ll);
    EXPECT_EQ(host::bagInteger(s.contents[7][1], 1, 0), 42);
    // The run's row indexes, for the check that each names the rows its group holds.
    ASSERT_EQ(s.rowIndexes.size(), 2u);
    EXPECT_TRUE(s.rowIndexes[36].present && s.rowIndexes[36].wellFormed);
    EXPECT_EQ(s.rowIndexes[36].rows, (std::vector<std::uint32_t>{1, 2}));
    EXPECT_FALSE(s.rowIndexes[7].present);

    const std::string foreign =
        "the row record 0x00630000 (group 99, row 0) has the tag 0x00631234, not its own key: "
        "the library ignores it";
    // Another program's odd row is no damage to the bag: the whole-file reader notes it.
    host::BagDocument whole;
    std::string error;
    ASSERT_TRUE(host::readBag(path, whole, error)) << error;
    EXPECT_TRUE(whole.problems.empty()) << whole.problems.front();
    EXPECT_EQ(whole.notes, std::vector<std::string>{foreign});

    host::BagSummary none = readBack(path, {});
    EXPECT_EQ(none.recordsDecoded, 0u);
    EXPECT_EQ(none.rowsPerGroup, rows);
    EXPECT_TRUE(none.contents.empty());
    host::BagSummary theirs = readBack(path, {99});
    EXPECT_EQ(theirs.recordsDecoded, 3000u);
    EXPECT_TRUE(theirs.problems.empty());
    EXPECT_EQ(theirs.contents[99].size(), 2999u);

    // Before the fills the host wants the rows of two groups and no verdict: the same rows
    // and row indexes, and the walk keeps no entry of the other program's 3,000.
    host::BagSummary before;
    host::readBagSummary(path, {7, 36}, before, {}, host::BagReadBack::ContentsOnly);
    ASSERT_TRUE(before.read) << before.error;
    EXPECT_EQ(before.recordsDecoded, 4u);
    EXPECT_EQ(before.contents, s.contents);
    ASSERT_EQ(before.rowIndexes.size(), 2u);
    EXPECT_EQ(before.rowIndexes[36].rows, s.rowIndexes[36].rows);
    EXPECT_FALSE(before.rowIndexes[7].present);
    EXPECT_TRUE(before.rowsPerGroup.empty());
    host::BagStore walked;
    std::vector<std::string> stopped;
    const std::set<std::uint32_t> mine = {7, 36};
    const Bytes image = readBytes(path);
    host::BagBytesInMemory inMemory(image);
    host::decodeStore(inMemory, {}, &mine, walked, stopped);
    EXPECT_TRUE(stopped.empty());
    EXPECT_TRUE(walked.chainComplete);
    EXPECT_EQ(walked.entries.size(), 4u);
    EXPECT_EQ(walked.blockOffsets.size(), 3000u / kN + 1);
}

// The read-back walks the store piece by piece; it finds every damage the whole-file reader
// finds, in the same words and order, also where the index chain leaves the first window and
// where a block the chain does not link to lies far out in the file.
TEST(BagReader, TheRunsReadBackChecksTheStoreAsTheWholeFileReaderDoes) {
    struct Case {
        const char* name;
        std::function<Bytes()> image;
    };
    const std::vector<Case> cases = {
        {"a looping chain",
         [] {
             Image img(600, {kFirst, 300});
             img.next(300, 300);
             return img.bytes;
         }},
        {"overlapping records and a record past the end",
         [] {
             Image img(400);
             img.entry(kFirst, 0, 0x00240001, 300, 50);
             img.entry(kFirst, 1, 0x00240002, 320, 50);
             img.entry(kFirst, 2, 0x00240003, 390, 50);
             img.entry(kFirst, 3, 0x00240004, 10, 4);
             return img.bytes;
         }},
        {"keys held twice",
         [] {
             Image img(500);
             img.entry(kFirst, 0, 0x00240002, 300, 10);
             img.entry(kFirst, 1, 0x00240001, 310, 10);
             img.entry(kFirst, 2, 0x00240001, 320, 10);
             img.entry(kFirst, 3, 0x00240002, 330, 10);
             return img.bytes;
         }},
        {"blocks far apart, a record of the last overlapping the second",
         [] {
             Image img(200000, {kFirst, 70000, 150000});
             img.entry(kFirst, 0, 0x00240001, 1000, 30);
             img.entry(150000, 5, 0x00240002, 70100, 20);
             img.entry(150000, 6, 0x00250001, 199990, 20);
             return img.bytes;
         }},
        {"a foreign magic number",
         [] {
             Image img(300);
             put32(img.bytes, 4, 0x12345678);
             return img.bytes;
         }},
        {"shorter than the header", [] { return Bytes(10, 0); }},
        {"an index block far out that the chain does not link to",
         [] {
             Image img(150000, {kFirst, 100000});
             img.next(kFirst, 0);
             img.entry(100000, 0, 0x00240001, 120000, 20);
             img.entry(100000, 1, 0x00240002, 130000, 20);
             return img.bytes;
         }},
    };
    for (const Case& c : cases) {
        testsupport::ScratchDir dir(false);
        const std::string path = dir.file("bag");
        writeBytes(path, c.image());
        host::BagDocument whole;
        std::string error;
        ASSERT_TRUE(host::readBag(path, whole, error)) << c.name << ": " << error;
        ASSERT_FALSE(whole.problems.empty()) << c.name;
        host::BagSummary s = readBack(path, {36, 37});
        ASSERT_TRUE(s.read) << c.name << ": " << s.error;
        EXPECT_EQ(s.storeProblems, whole.storeProblems) << c.name;
        EXPECT_EQ(s.problems, whole.problems) << c.name;
        std::map<std::uint32_t, std::size_t> rows;
        for (const auto& g : whole.groups) rows[g.id] = g.rows.size();
        EXPECT_EQ(s.rowsPerGroup, rows) << c.name;
    }
}

// The benchmark's bags of other programs' rows: more rows than one group holds go on into the
// next group, and the bag stays sound (a row numbered 0xFFFF would be read as a row index).
TEST(BagReader, ABenchmarkBagOfMoreRowsThanAGroupHoldsIsSound) {
    testsupport::ScratchDir dir(false);
    const std::string path = dir.file("KOVRDMI.BAG");
    ASSERT_TRUE(bench::writeBagWithRows(path, 70000));
    std::vector<std::string> problems;
    EXPECT_TRUE(host::checkBag(path, problems)) << problems.front();
    const host::BagSummary s = readBack(path, {});
    const std::map<std::uint32_t, std::size_t> rows = {{99, 65535}, {100, 4465}};
    EXPECT_EQ(s.rowsPerGroup, rows);
}

// Overlaps are found however the records lie: in a few descending runs or in many.
TEST(BagReader, OverlapsAreFoundInAnyOrderOfTheRecords) {
    testsupport::ScratchDir dir(false);
    const std::string path = dir.file("bag");
    {
        Image img(500);
        img.entry(kFirst, 0, 0x00240001, 400, 25);
        img.entry(kFirst, 1, 0x00240002, 380, 25);
        img.entry(kFirst, 2, 0x00240003, 360, 25);
        writeBytes(path, img.bytes);
        EXPECT_EQ(storeProblems(path),
                  (std::vector<std::string>{
                      "record 0x00240002 [380, 405) overlaps record 0x00240003 [360, 385)",
                      "record 0x00240001 [400, 425) overlaps record 0x00240002 [380, 405)"}));
    }
    {
        Image img(2800, {kFirst}, 80);
        for (std::uint32_t i = 0; i < 70; ++i)
            img.entry(kFirst, i, 0x00240001 + i, 2000 + 10 * (69 - i), 10);
        img.entry(kFirst, 70, 0x00250001, 2003, 10);
        writeBytes(path, img.bytes);
        EXPECT_EQ(storeProblems(path),
                  (std::vector<std::string>{
                      "record 0x00250001 [2003, 2013) overlaps record 0x00240046 [2000, 2010)",
                      "record 0x00240045 [2010, 2020) overlaps record 0x00250001 [2003, 2013)"}));
    }
}
