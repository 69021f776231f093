// The record store against bytes worked out by hand. The BagFile objects live
// in inner scopes: Windows lets nobody read the file while one holds it.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "dmibag/BagFile.h"
#include "tests/dmibag/BagTestSupport.h"
#include "tests/support/TestEnvironment.h"

using namespace bagtest;

namespace {

std::unique_ptr<BagFile> openBag(const std::string& path, std::uint32_t maxSize = 0xFFFFFFFF) {
    return std::make_unique<BagFile>(path.c_str(), 0, kSig, kN, maxSize, false, true);
}

std::string text(std::size_t n, char c) {
    return std::string(n, c);
}

bool writeText(BagFile& bag, std::uint32_t key, const std::string& s) {
    return bag.Write(key, s.data(), static_cast<std::uint32_t>(s.size()));
}

std::string readText(BagFile& bag, std::uint32_t key) {
    std::uint32_t length = 0;
    if (!bag.Read(key, nullptr, length)) return "<missing>";
    std::string s(length, '\0');
    std::uint32_t capacity = length;
    if (!bag.Read(key, s.data(), capacity)) return "<unreadable>";
    return s;
}

}  // namespace

TEST(BagFile, FreshBagIsTheHeaderAndOneEmptyBlock) {
    testsupport::ScratchDir dir(false);
    const std::string path = dir.file("KOVRDMI.BAG");
    {
        auto bag = openBag(path);
        EXPECT_TRUE(bag->isOpen());
        EXPECT_EQ(bag->openCount(), 1u);
    }
    Bytes b = readBytes(path);
    ASSERT_EQ(b.size(), 260u);
    const unsigned char header[16] = {0x31, 0x49, 0x4D, 0x44, 0x11, 0x89, 0x34, 0xFE,
                                      0x14, 0,    0,    0,    0x10, 0,    0,    0};
    EXPECT_EQ(std::memcmp(b.data(), header, 16), 0);
    EXPECT_EQ(get32(b, 16), 0u);  // next
    for (std::uint32_t i = 0; i < 20; ++i) {
        EntryView e = entryAt(b, kFirst, i);
        EXPECT_EQ(e.key, kNoKey);
        EXPECT_EQ(e.offset, 0u);
        EXPECT_EQ(e.length, 0u);
    }
    EXPECT_EQ(b, freshBag());
    // Opening it again (and compacting it) changes nothing.
    { auto bag = openBag(path); }
    EXPECT_EQ(readBytes(path), freshBag());
}

TEST(BagFile, TheTwentyFirstRecordAddsABlockAtTheEnd) {
    testsupport::ScratchDir dir(false);
    const std::string path = dir.file("bag");
    {
        auto bag = openBag(path);
        for (std::uint32_t k = 1; k <= 20; ++k) ASSERT_TRUE(writeText(*bag, k, text(10, 'a' + k)));
    }
    Bytes b = readBytes(path);
    ASSERT_EQ(b.size(), 260u + 200u);
    EXPECT_EQ(get32(b, 16), 0u);
    for (std::uint32_t i = 0; i < 20; ++i) {
        EntryView e = entryAt(b, kFirst, i);
        EXPECT_EQ(e.key, i + 1);
        EXPECT_EQ(e.offset, 260u + 10 * i);
        EXPECT_EQ(e.length, 10u);
    }
    {
        auto bag = openBag(path);
        ASSERT_TRUE(writeText(*bag, 21, "twenty-one"));
        EXPECT_EQ(readText(*bag, 21), "twenty-one");
        EXPECT_EQ(readText(*bag, 7), text(10, 'a' + 7));
    }
    b = readBytes(path);
    // The data first (at the old end), then the 244-byte block at the new end.
    ASSERT_EQ(b.size(), 460u + 10u + 244u);
    EXPECT_EQ(get32(b, 16), 470u) << "the first block links to the new one";
    EXPECT_EQ(get32(b, 470), 0u);
    EntryView e = entryAt(b, 470, 0);
    EXPECT_EQ(e.key, 21u);
    EXPECT_EQ(e.offset, 460u);
    EXPECT_EQ(e.length, 10u);
    for (std::uint32_t i = 1; i < 20; ++i) EXPECT_EQ(entryAt(b, 470, i).key, kNoKey);
    EXPECT_EQ(std::string(b.begin() + 460, b.begin() + 470), "twenty-one");
}

TEST(BagFile, ReplacementReusesTheOldAreaAndAnExactFitBecomesAnEmptySlot) {
    testsupport::ScratchDir dir(false);
    const std::string path = dir.file("bag");
    {
        auto bag = openBag(path);
        ASSERT_TRUE(writeText(*bag, 1, "aaaa"));
        ASSERT_TRUE(writeText(*bag, 1, "bbbb"));
        EXPECT_EQ(readText(*bag, 1), "bbbb");
    }
    Bytes b = readBytes(path);
    ASSERT_EQ(b.size(), 264u);
    // Delete made entry 0 a free extent (260, 4); Allocate took it whole, so it became an
    // empty slot, and the new record went into that first empty slot.
    EntryView e0 = entryAt(b, kFirst, 0);
    EXPECT_EQ(e0.key, 1u);
    EXPECT_EQ(e0.offset, 260u);
    EXPECT_EQ(e0.length, 4u);
    EXPECT_EQ(entryAt(b, kFirst, 1).key, kNoKey);
    EXPECT_EQ(entryAt(b, kFirst, 1).offset, 0u);
}

TEST(BagFile, AShorterReplacementLeavesTheRestAsAFreeExtent) {
    testsupport::ScratchDir dir(false);
    const std::string path = dir.file("bag");
    {
        auto bag = openBag(path);
        ASSERT_TRUE(writeText(*bag, 1, "abcdef"));
        ASSERT_TRUE(writeText(*bag, 1, "xyz!"));
    }
    Bytes b = readBytes(path);
    ASSERT_EQ(b.size(), 266u);
    EntryView e0 = entryAt(b, kFirst, 0), e1 = entryAt(b, kFirst, 1);
    EXPECT_EQ(e0.key, kNoKey);
    EXPECT_EQ(e0.offset, 264u);
    EXPECT_EQ(e0.length, 2u);
    EXPECT_EQ(e1.key, 1u);
    EXPECT_EQ(e1.offset, 260u);
    EXPECT_EQ(e1.length, 4u);
    // A larger replacement does not fit the old area: the file grows.
    {
        auto bag = openBag(path);
        ASSERT_TRUE(writeText(*bag, 1, "0123456789"));
        EXPECT_EQ(readText(*bag, 1), "0123456789");
    }
    b = readBytes(path);
    // Opening compacted first: the free tail (264, 2) was cut off (file 264). Then Write
    // deleted the 4-byte record, leaving the free extent (260, 4), too small for 10 bytes:
    // the data went to the end of the file.
    ASSERT_EQ(b.size(), 274u);
    EXPECT_EQ(entryAt(b, kFirst, 0).key, kNoKey);
    EXPECT_EQ(entryAt(b, kFirst, 0).offset, 260u);
    EXPECT_EQ(entryAt(b, kFirst, 0).length, 4u);
    EXPECT_EQ(entryAt(b, kFirst, 1).key, 1u);
    EXPECT_EQ(entryAt(b, kFirst, 1).offset, 264u);
}

TEST(BagFile, AllocationIsFirstFitInChainOrder) {
    testsupport::ScratchDir dir(false);
    const std::string path = dir.file("bag");
    // Free extents: entry 0 (300, 50), entry 1 (270, 20); a record of 10 bytes takes the
    // first one found, although the second fits better.
    Image img(350);
    img.entry(kFirst, 0, kNoKey, 300, 50);
    img.entry(kFirst, 1, kNoKey, 270, 20);
    img.entry(kFirst, 2, 9, 260, 10);
    img.fill(260, "ninenine!!");
    writeBytes(path, img.bytes);
    {
        BagFile bag(path.c_str(), 0, kSig, kN, 0xFFFFFFFF, false, false);  // no compaction
        ASSERT_TRUE(writeText(bag, 5, "fivefive55"));
        EXPECT_EQ(readText(bag, 5), "fivefive55");
    }
    Bytes b = readBytes(path);
    ASSERT_EQ(b.size(), 350u);
    EntryView e0 = entryAt(b, kFirst, 0), e3 = entryAt(b, kFirst, 3);
    EXPECT_EQ(e0.offset, 310u);
    EXPECT_EQ(e0.length, 40u);
    EXPECT_EQ(e3.key, 5u);
    EXPECT_EQ(e3.offset, 300u);
    EXPECT_EQ(std::string(b.begin() + 300, b.begin() + 310), "fivefive55");
}

TEST(BagFile, ReadReportsTheFullLengthAndCopiesOnlyTheCapacity) {
    testsupport::ScratchDir dir(false);
    auto bag = openBag(dir.file("bag"));
    ASSERT_TRUE(writeText(*bag, 42, "0123456789"));

    char buffer[16];
    std::memset(buffer, '#', sizeof buffer);
    std::uint32_t length = 4;
    EXPECT_TRUE(bag->Read(42, buffer, length));
    EXPECT_EQ(length, 10u);
    EXPECT_EQ(std::string(buffer, 6), "0123##");

    length = 3;
    EXPECT_TRUE(bag->Read(42, nullptr, length));
    EXPECT_EQ(length, 10u);

    length = 16;
    EXPECT_FALSE(bag->Read(43, buffer, length));
    EXPECT_EQ(length, 0u);
    EXPECT_FALSE(bag->Exists(43));
    EXPECT_TRUE(bag->Exists(42));

    // 0xFFFFFFFF is no key: it can be neither written nor found.
    EXPECT_FALSE(bag->Write(0xFFFFFFFF, "x", 1));
    EXPECT_FALSE(bag->Exists(0xFFFFFFFF));
    length = 16;
    EXPECT_FALSE(bag->Read(0xFFFFFFFF, buffer, length));
    EXPECT_EQ(length, 0u);
    EXPECT_FALSE(bag->Delete(0xFFFFFFFF));
    EXPECT_EQ(bag->openCount(), 1u) << "every operation closes what it opened";
}

TEST(BagFile, WriteOfKeyFFFFFFFFChangesNothing) {
    testsupport::ScratchDir dir(false);
    const std::string path = dir.file("bag");
    {
        auto bag = openBag(path);
        ASSERT_TRUE(writeText(*bag, 1, "one"));
    }
    Bytes before = readBytes(path);
    {
        auto bag = openBag(path);
        EXPECT_FALSE(writeText(*bag, 0xFFFFFFFF, "bad"));
    }
    EXPECT_EQ(readBytes(path), before);
}

TEST(BagFile, TheHundredthSuccessfulDeleteCompacts) {
    testsupport::ScratchDir dir(false);
    const std::string path = dir.file("bag");
    auto bag = std::make_unique<BagFile>(path.c_str(), 0, kSig, kN, 0xFFFFFFFF, false, true);
    ASSERT_TRUE(writeText(*bag, 1, text(10, '1')));
    EXPECT_FALSE(bag->Delete(77)) << "a missing key";
    EXPECT_EQ(bag->deletionCount(), 0u) << "does not count";
    for (int i = 0; i < 99; ++i) {
        ASSERT_TRUE(writeText(*bag, 2, text(10, '2')));  // its Delete finds nothing
        ASSERT_TRUE(bag->Delete(2));
    }
    EXPECT_EQ(bag->deletionCount(), 99u);
    bag.reset();
    Bytes b = readBytes(path);
    // Construction compacted once; the 99 deletions did not: record 1 and the free extent
    // of record 2 are as the last deletion left them.
    ASSERT_EQ(b.size(), 280u);
    EXPECT_EQ(entryAt(b, kFirst, 0).key, 1u);
    EXPECT_EQ(entryAt(b, kFirst, 1).key, kNoKey);
    EXPECT_EQ(entryAt(b, kFirst, 1).offset, 270u);

    // The same again in one object, with the 100th deletion that of record 1.
    testsupport::removeFile(path);
    bag = std::make_unique<BagFile>(path.c_str(), 0, kSig, kN, 0xFFFFFFFF, false, true);
    ASSERT_TRUE(writeText(*bag, 1, text(10, '1')));
    for (int i = 0; i < 99; ++i) {
        ASSERT_TRUE(writeText(*bag, 2, text(10, '2')));
        ASSERT_TRUE(bag->Delete(2));
    }
    ASSERT_TRUE(bag->Delete(1));  // the 100th: compaction merges (260,10) and (270,10)
    EXPECT_EQ(bag->deletionCount(), 0u);
    EXPECT_FALSE(bag->Exists(1));
    bag.reset();
    EXPECT_EQ(readBytes(path), freshBag()) << "the free tail was cut off";
}

TEST(BagFile, CompactAgainstBytesWorkedOutByHand) {
    testsupport::ScratchDir dir(false);
    const std::string path = dir.file("bag");
    // Header, block 0 at 16, data 260..300, block 1 at 300..544, a free tail 544..560.
    Image img(560, {kFirst, 300});
    img.entry(kFirst, 0, 5, 260, 10);       // record, key 5
    img.entry(kFirst, 1, kNoKey, 280, 10);  // free extent
    img.entry(kFirst, 2, kNoKey, 270, 10);  // free extent, adjacent below the other
    img.entry(kFirst, 3, 3, 290, 10);       // record, key 3
    img.entry(300, 0, kNoKey, 544, 16);     // the free tail
    img.fill(260, "FIVEFIVE55");
    img.fill(270, "free-free-");
    img.fill(280, "FREE-FREE-");
    img.fill(290, "THREE33333");
    writeBytes(path, img.bytes);
    Bytes before = img.bytes;

    { auto bag = openBag(path); }  // construction compacts

    // Zero-length entries: 16 in block 0, then the 5th of block 1 is the 21st: block 1
    // (300, 244) becomes a free extent and block 0 the last block. Sorted: records 3, 5,
    // extents (270,10) (280,10) (300,244) (544,16), empty slots. Merged: (270,20) and
    // (300,260), which ends the file: the file is cut to 300 and it becomes an empty slot.
    Image expected(300);
    expected.entry(kFirst, 0, 3, 290, 10);
    expected.entry(kFirst, 1, 5, 260, 10);
    expected.entry(kFirst, 2, kNoKey, 270, 20);
    for (std::uint32_t i = 3; i < 20; ++i) expected.entry(kFirst, i, kNoKey, 0, 0);
    std::copy(before.begin() + 260, before.begin() + 300, expected.bytes.begin() + 260);
    Bytes after = readBytes(path);
    ASSERT_EQ(after.size(), 300u);
    EXPECT_EQ(after, expected.bytes);
    {
        auto bag = openBag(path);
        EXPECT_EQ(readText(*bag, 3), "THREE33333");
        EXPECT_EQ(readText(*bag, 5), "FIVEFIVE55");
    }
    EXPECT_EQ(readBytes(path), expected.bytes) << "compacting a compact file changes nothing";
}

TEST(BagFile, CompactKeepsASecondBlockThatIsNeeded) {
    testsupport::ScratchDir dir(false);
    const std::string path = dir.file("bag");
    {
        auto bag = openBag(path);
        for (std::uint32_t k = 1; k <= 25; ++k) ASSERT_TRUE(writeText(*bag, 100 - k, "r"));
    }
    Bytes b1 = readBytes(path);
    { auto bag = openBag(path); }
    Bytes b2 = readBytes(path);
    ASSERT_EQ(b2.size(), b1.size());
    // Sorted by key across both blocks: 75, 76, ... 99.
    std::uint32_t second = get32(b2, 16);
    ASSERT_NE(second, 0u);
    for (std::uint32_t i = 0; i < 20; ++i) EXPECT_EQ(entryAt(b2, kFirst, i).key, 75 + i);
    for (std::uint32_t i = 0; i < 5; ++i) EXPECT_EQ(entryAt(b2, second, i).key, 95 + i);
    auto bag = openBag(path);
    for (std::uint32_t k = 75; k < 100; ++k) EXPECT_TRUE(bag->Exists(k)) << k;
}

TEST(BagFile, AWriteBeyondTheMaximumSizeFailsAndClosesTheFile) {
    testsupport::ScratchDir dir(false);
    const std::string path = dir.file("bag");
    {
        auto bag = openBag(path, 300);
        EXPECT_TRUE(writeText(*bag, 1, text(40, 'x')));  // 260 + 40 = 300: fits
        EXPECT_FALSE(writeText(*bag, 2, text(1, 'y')));  // 301 does not
        EXPECT_FALSE(bag->isOpen()) << "Abort closed the file";
        // Later operations open it again for themselves.
        EXPECT_TRUE(bag->Exists(1));
        EXPECT_FALSE(bag->isOpen());
    }
    EXPECT_EQ(readBytes(path).size(), 300u);
}

TEST(BagFile, OpenNestsAndCloseUnwinds) {
    testsupport::ScratchDir dir(false);
    const std::string path = dir.file("bag");
    BagFile bag(path.c_str(), 0, kSig, kN, 0xFFFFFFFF, false, false);
    EXPECT_FALSE(bag.isOpen());
    EXPECT_FALSE(bag.Close());
    EXPECT_TRUE(bag.Open());
    EXPECT_TRUE(bag.Open());
    EXPECT_EQ(bag.openCount(), 2u);
    EXPECT_TRUE(bag.Close());
    EXPECT_TRUE(bag.isOpen());
    EXPECT_TRUE(bag.Close());
    EXPECT_FALSE(bag.isOpen());
    EXPECT_FALSE(bag.Close());
    // Without open-now each operation opens and closes the file itself.
    EXPECT_TRUE(writeText(bag, 3, "abc"));
    EXPECT_FALSE(bag.isOpen());
    EXPECT_EQ(readText(bag, 3), "abc");
}

TEST(BagFile, AHeaderOffsetKeepsThePrefix) {
    testsupport::ScratchDir dir(false);
    const std::string path = dir.file("bag");
    {
        BagFile bag(path.c_str(), 8, 0x12345678, 2, 0xFFFFFFFF, false, true);
        ASSERT_TRUE(writeText(bag, 1, "a"));
        ASSERT_TRUE(writeText(bag, 2, "b"));
        ASSERT_TRUE(writeText(bag, 3, "c"));  // a second block of 2 entries
        EXPECT_EQ(bag.entriesPerBlock(), 2u);
    }
    Bytes b = readBytes(path);
    EXPECT_EQ(get32(b, 0), 0u);
    EXPECT_EQ(get32(b, 8), 0x12345678u);
    EXPECT_EQ(get32(b, 16), 2u);
    EXPECT_EQ(get32(b, 20), 24u);  // H + 16
    // An existing file's N governs, whatever the constructor says.
    BagFile again(path.c_str(), 8, 0x12345678, 20, 0xFFFFFFFF, false, true);
    EXPECT_EQ(again.entriesPerBlock(), 2u);
    EXPECT_EQ(readText(again, 3), "c");
}

TEST(BagFile, ReadOnlyModeReadsAndRefusesChanges) {
    testsupport::ScratchDir dir(false);
    const std::string path = dir.file("bag");
    {
        auto bag = openBag(path);
        ASSERT_TRUE(writeText(*bag, 1, "one"));
    }
    Bytes before = readBytes(path);
    {
        BagFile ro(path.c_str(), 0, kSig, kN, 0xFFFFFFFF, true, true);
        EXPECT_EQ(readText(ro, 1), "one");
        EXPECT_FALSE(writeText(ro, 2, "two"));
        EXPECT_FALSE(ro.Delete(1));
        ro.Compact();
    }
    EXPECT_EQ(readBytes(path), before);
    BagFile missing(dir.file("none").c_str(), 0, kSig, kN, 0xFFFFFFFF, true, true);
    EXPECT_FALSE(missing.isOpen());
    EXPECT_FALSE(testsupport::fileExists(dir.file("none"))) << "read-only creates nothing";
}

TEST(BagFile, ManyRecordsSurviveDeletesAndCompactions) {
    testsupport::ScratchDir dir(false);
    const std::string path = dir.file("bag");
    std::map<std::uint32_t, std::string> model;
    std::uint32_t seed = 12345;
    auto rnd = [&seed]() { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7FFF; };
    for (int round = 0; round < 3; ++round) {
        auto bag = openBag(path);
        for (int op = 0; op < 150; ++op) {
            std::uint32_t key = rnd() % 60;
            if (rnd() % 3 == 0) {
                EXPECT_EQ(bag->Delete(key), model.erase(key) == 1);
            } else {
                std::string v = text(rnd() % 40, static_cast<char>('a' + key % 26));
                ASSERT_TRUE(writeText(*bag, key, v));
                model[key] = v;
            }
        }
        for (std::uint32_t k = 0; k < 60; ++k)
            EXPECT_EQ(readText(*bag, k), model.count(k) ? model[k] : "<missing>") << k;
    }
    // The file stays sound for the library itself.
    auto bag = openBag(path);
    EXPECT_TRUE(bag->isOpen());
}
