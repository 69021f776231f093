// Damaged and foreign bag files, built by hand: the store must refuse them at Open, change
// no byte of them, and neither loop nor touch memory outside its buffers (the sanitizer
// build checks the latter). The host's checker must name what is wrong with each.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "dmibag/BagFile.h"
#include "dmibag/DMIGroupRecord.h"
#include "host/bag/BagReader.h"
#include "tests/dmibag/BagTestSupport.h"
#include "tests/support/TestEnvironment.h"

using namespace bagtest;

namespace {

// A sound bag of 600 bytes with two index blocks (at 16 and 300), three records and two
// free extents, the second of which ends the file.
Image soundImage() {
    Image img(600, {kFirst, 300});
    img.entry(kFirst, 0, 1, 260, 10);
    img.entry(kFirst, 1, 2, 270, 10);
    img.entry(kFirst, 2, kNoKey, 280, 20);
    img.entry(300, 0, 3, 544, 10);
    img.entry(300, 1, kNoKey, 554, 46);
    img.fill(260, "record-one");
    img.fill(270, "record-two");
    img.fill(544, "record-3!!");
    return img;
}

struct Case {
    std::string what;
    Bytes bytes;
};

std::vector<Case> damagedCases() {
    std::vector<Case> cases;
    auto add = [&cases](const std::string& what, const Image& img) {
        cases.push_back({what, img.bytes});
    };
    auto with = [](auto change) {
        Image img = soundImage();
        change(img);
        return img;
    };
    add("a block that links to itself", with([](Image& i) { i.next(300, 300); }));
    add("a block that links back to the first", with([](Image& i) { i.next(300, kFirst); }));
    {
        // Three blocks: the third links back to the second.
        Image img(900, {kFirst, 300, 600});
        img.next(600, 300);
        add("a chain that loops through two blocks", img);
    }
    add("a chain that leaves the file", with([](Image& i) { i.next(300, 5000); }));
    add("a block that reaches past the end", with([](Image& i) { i.next(kFirst, 590); }));
    add("a block inside the header", with([](Image& i) { i.next(kFirst, 8); }));
    add("N = 0", with([](Image& i) { put32(i.bytes, 8, 0); }));
    add("N whose block length wraps", with([](Image& i) { put32(i.bytes, 8, 0x15555556); }));
    add("N = 0xFFFFFFFF", with([](Image& i) { put32(i.bytes, 8, 0xFFFFFFFF); }));
    add("N whose block exceeds the file", with([](Image& i) { put32(i.bytes, 8, 1000); }));
    add("N = 21: the blocks no longer fit", with([](Image& i) { put32(i.bytes, 8, 21); }));
    add("first index block 0", with([](Image& i) { put32(i.bytes, 12, 0); }));
    add("first index block 20", with([](Image& i) { put32(i.bytes, 12, 20); }));
    add("first index block 300", with([](Image& i) { put32(i.bytes, 12, 300); }));
    add("first index block 0xFFFFFFFF", with([](Image& i) { put32(i.bytes, 12, 0xFFFFFFFF); }));
    add("a key with offset 0", with([](Image& i) { i.entry(kFirst, 5, 9, 0, 0); }));
    add("no key, offset 0, a length", with([](Image& i) { i.entry(kFirst, 5, kNoKey, 0, 7); }));
    add("a record in the header", with([](Image& i) { i.entry(kFirst, 5, 9, 4, 10); }));
    add("a record in the first block", with([](Image& i) { i.entry(kFirst, 5, 9, 100, 10); }));
    add("a record over the second block", with([](Image& i) { i.entry(kFirst, 5, 9, 295, 10); }));
    add("a record over another record", with([](Image& i) { i.entry(kFirst, 5, 9, 265, 10); }));
    add("a record past the end", with([](Image& i) { i.entry(kFirst, 5, 9, 595, 10); }));
    add("a record whose end wraps",
        with([](Image& i) { i.entry(kFirst, 5, 9, 0xFFFFFFF0, 0x20); }));
    add("two records with one key", with([](Image& i) { i.entry(300, 0, 1, 544, 10); }));
    add("another signature", with([](Image& i) { put32(i.bytes, 0, 0x444D4932); }));
    add("another magic", with([](Image& i) { put32(i.bytes, 4, 0xFE348912); }));
    {
        Image img = soundImage();
        img.bytes.resize(400);  // cut inside the second block
        add("a file cut inside its second block", img);
    }
    {
        Image img = soundImage();
        img.bytes.resize(200);
        add("a file cut inside its first block", img);
    }
    const Bytes sound = soundImage().bytes;
    // Cut inside the header of a file that has records. (The first bytes of a new file
    // alone, as a creation that stopped leaves them, are made into a new file instead.)
    for (std::size_t size : {10, 16}) {
        Bytes cut(sound.begin(), sound.begin() + size);
        cut[8] = static_cast<unsigned char>(cut[8] + 1);  // N of another file
        cases.push_back({"a file of " + std::to_string(size) + " bytes", cut});
    }
    cases.push_back({"text", Bytes{'h', 'e', 'l', 'l', 'o', '\n'}});
    return cases;
}

// What a compaction leaves when it stops between two block writes: a record in two blocks
// (same key, place and length), free extents over blocks that the old chain still holds or
// past an end that was cut. The library repairs these; it drops such extents (their bytes
// are left unused) and keeps one of the twins.
std::vector<Case> interruptedCompactions() {
    std::vector<Case> cases;
    auto add = [&cases](const std::string& what, const Image& img) {
        cases.push_back({what, img.bytes});
    };
    auto with = [](auto change) {
        Image img = soundImage();
        change(img);
        return img;
    };
    add("a free extent over the second block",
        with([](Image& i) { i.entry(kFirst, 2, kNoKey, 280, 40); }));
    add("a free extent over the blocks up to the end",
        with([](Image& i) { i.entry(300, 1, kNoKey, 250, 350); }));
    add("a free extent past the end", with([](Image& i) { i.entry(300, 1, kNoKey, 554, 60); }));
    add("a record in two blocks", with([](Image& i) { i.entry(300, 2, 1, 260, 10); }));
    return cases;
}

// What a creation leaves when it stops before the new file holds its first block: nothing,
// or the first bytes of the header and the empty block.
std::vector<Case> interruptedCreations() {
    const Bytes fresh = soundImage().bytes;
    std::vector<Case> cases;
    for (std::size_t size : {0, 10, 16, 100}) {
        Bytes b(size);
        for (std::size_t i = 0; i < size; ++i) {
            // The header of the sound image is that of a new file; the empty block follows.
            if (i < 16)
                b[i] = fresh[i];
            else if (i >= 20)
                b[i] = ((i - 20) % 12 < 4) ? 0xFF : 0;
        }
        cases.push_back({"the first " + std::to_string(size) + " bytes of a new file", b});
    }
    return cases;
}

// The records of these images are no DMI rows: only the store is checked.
host::BagReadOptions storeOnly() {
    host::BagReadOptions o;
    o.decodeDmi = false;
    return o;
}

// Every operation fails on the file, and afterwards it is byte for byte what it was.
void expectRefusedAndUnchanged(const std::string& path, const Case& c) {
    writeBytes(path, c.bytes);
    {
        BagFile bag(path.c_str(), 0, kSig, kN, 0xFFFFFFFF, false, true);
        EXPECT_FALSE(bag.isOpen()) << c.what;
        EXPECT_FALSE(bag.Exists(1)) << c.what;
        char buffer[32];
        std::uint32_t length = sizeof buffer;
        EXPECT_FALSE(bag.Read(1, buffer, length)) << c.what;
        EXPECT_EQ(length, 0u) << c.what;
        EXPECT_FALSE(bag.Write(7, "seven", 5)) << c.what;
        EXPECT_FALSE(bag.Delete(2)) << c.what;
        for (int i = 0; i < 3; ++i) bag.Compact();
        {
            DMIGroupRecord row(&bag, 36, 1, 1, -1);
            EXPECT_EQ(row.SetIntegerAttribute(1, 5, 7), 1);
            EXPECT_EQ(row.RegisterRow(), 1);
        }
        EXPECT_FALSE(bag.isOpen()) << c.what;
    }
    EXPECT_EQ(readBytes(path), c.bytes) << c.what << ": the file was changed";
    std::vector<std::string> problems;
    EXPECT_FALSE(host::checkBag(path, problems, storeOnly())) << c.what;
    EXPECT_FALSE(problems.empty()) << c.what;
}

}  // namespace

TEST(BadFiles, TheSoundImageIsSound) {
    testsupport::ScratchDir dir(false);
    const std::string path = dir.file("bag");
    writeBytes(path, soundImage().bytes);
    std::vector<std::string> problems;
    EXPECT_TRUE(host::checkBag(path, problems, storeOnly()))
        << (problems.empty() ? "" : problems[0]);
    {
        BagFile bag(path.c_str(), 0, kSig, kN, 0xFFFFFFFF, false, true);
        ASSERT_TRUE(bag.isOpen());
        EXPECT_TRUE(bag.Exists(1));
        EXPECT_TRUE(bag.Exists(3));
    }
    // The compaction at open cut off the free tail and merged nothing else away.
    EXPECT_EQ(readBytes(path).size(), 554u);
    EXPECT_TRUE(host::checkBag(path, problems, storeOnly()));
}

TEST(BadFiles, AnInterruptedCreationIsMadeANewFile) {
    testsupport::ScratchDir dir(false);
    const std::string path = dir.file("bag");
    for (const Case& c : interruptedCreations()) {
        SCOPED_TRACE(c.what);
        writeBytes(path, c.bytes);
        {
            BagFile bag(path.c_str(), 0, kSig, kN, 0xFFFFFFFF, false, true);
            ASSERT_TRUE(bag.isOpen());
            EXPECT_TRUE(bag.Write(7, "seven", 5));
        }
        std::vector<std::string> problems;
        EXPECT_TRUE(host::checkBag(path, problems, storeOnly()))
            << (problems.empty() ? "" : problems[0]);
        BagFile again(path.c_str(), 0, kSig, kN, 0xFFFFFFFF, true, true);
        EXPECT_TRUE(again.Exists(7));
    }
    // Read-only, nothing is made.
    writeBytes(path, Bytes{});
    BagFile reader(path.c_str(), 0, kSig, kN, 0xFFFFFFFF, true, true);
    EXPECT_FALSE(reader.isOpen());
    EXPECT_TRUE(readBytes(path).empty());
}

TEST(BadFiles, TracesOfAnInterruptedCompactionAreRepaired) {
    testsupport::ScratchDir dir(false);
    const std::string path = dir.file("bag");
    for (const Case& c : interruptedCompactions()) {
        SCOPED_TRACE(c.what);
        writeBytes(path, c.bytes);
        {
            // Read-only, nothing is repaired and the file is refused.
            BagFile reader(path.c_str(), 0, kSig, kN, 0xFFFFFFFF, true, true);
            EXPECT_FALSE(reader.isOpen());
        }
        EXPECT_EQ(readBytes(path), c.bytes);
        {
            BagFile bag(path.c_str(), 0, kSig, kN, 0xFFFFFFFF, false, true);
            ASSERT_TRUE(bag.isOpen());
            char buffer[16] = {};
            std::uint32_t length = sizeof buffer;
            EXPECT_TRUE(bag.Read(1, buffer, length));
            EXPECT_EQ(std::string(buffer, length), "record-one");
            EXPECT_TRUE(bag.Exists(2));
            EXPECT_TRUE(bag.Exists(3));
            EXPECT_TRUE(bag.Write(7, "seven", 5));
        }
        std::vector<std::string> problems;
        EXPECT_TRUE(host::checkBag(path, problems, storeOnly()))
            << (problems.empty() ? "" : problems[0]);
    }
}

TEST(BadFiles, DamagedFilesAreRefusedAndNeverChanged) {
    testsupport::ScratchDir dir(false);
    const std::string path = dir.file("bag");
    for (const Case& c : damagedCases()) {
        SCOPED_TRACE(c.what);
        expectRefusedAndUnchanged(path, c);
    }
}

TEST(BadFiles, TheCheckerNamesWhatIsWrong) {
    testsupport::ScratchDir dir(false);
    const std::string path = dir.file("bag");
    struct Expect {
        std::size_t index;
        const char* words;
    };
    const std::vector<Case> cases = damagedCases();
    auto problemsOf = [&](const std::string& what) {
        for (const Case& c : cases)
            if (c.what == what) {
                writeBytes(path, c.bytes);
                std::vector<std::string> p;
                host::checkBag(path, p, storeOnly());
                std::string all;
                for (const auto& s : p) all += s + "\n";
                return all;
            }
        return std::string("no such case");
    };
    EXPECT_NE(problemsOf("a block that links to itself").find("loops"), std::string::npos);
    EXPECT_NE(problemsOf("a chain that leaves the file").find("past the end of the file"),
              std::string::npos);
    EXPECT_NE(problemsOf("N = 0").find("0 entries per index block"), std::string::npos);
    EXPECT_NE(problemsOf("first index block 20").find("first index block is at offset 20"),
              std::string::npos);
    EXPECT_NE(problemsOf("a key with offset 0").find("neither a record"), std::string::npos);
    EXPECT_NE(problemsOf("a record over another record").find("overlaps record 0x00000001"),
              std::string::npos);
    EXPECT_NE(problemsOf("two records with one key").find("held by more than one record"),
              std::string::npos);
    EXPECT_NE(problemsOf("another signature").find("signature is 0x444d4932"), std::string::npos);
    EXPECT_NE(problemsOf("a file of 10 bytes").find("shorter than its 16-byte header"),
              std::string::npos);
}

TEST(BadFiles, AllocationDoesNotWrapNear4GB) {
    testsupport::ScratchDir dir(false);
    const std::string path = dir.file("bag");
    writeBytes(path, freshBag());
    const std::uint32_t size = 0xFFFFFF00u;
    std::error_code ec;
    std::filesystem::resize_file(path, size, ec);  // sparse
    if (ec) GTEST_SKIP() << "no sparse file of 4 GB here: " << ec.message();
    {
        BagFile bag(path.c_str(), 0, kSig, kN, 0xFFFFFFFF, false, true);
        ASSERT_TRUE(bag.isOpen());
        std::vector<char> data(0x200, 'x');
        EXPECT_FALSE(bag.Write(1, data.data(), 0x200)) << "the end would pass 4 GB";
        EXPECT_FALSE(bag.Exists(1));
        EXPECT_TRUE(bag.Write(2, data.data(), 0x10)) << "this one still fits";
        EXPECT_TRUE(bag.Exists(2));
    }
    EXPECT_EQ(std::filesystem::file_size(path, ec), 0xFFFFFF10u);
    testsupport::removeFile(path);
}

TEST(BadFiles, MutatedFilesNeverHangOrCrash) {
    testsupport::ScratchDir dir(false);
    const std::string path = dir.file("bag");
    std::mt19937 rng(20240601);
    const Bytes sound = soundImage().bytes;
    int refused = 0, accepted = 0;
    for (int round = 0; round < 300; ++round) {
        Bytes b = sound;
        const int changes = 1 + static_cast<int>(rng() % 4);
        for (int c = 0; c < changes; ++c) {
            std::size_t at = rng() % 560;  // the header, both blocks and the data
            switch (rng() % 3) {
                case 0:
                    b[at] = static_cast<unsigned char>(rng());
                    break;
                case 1:
                    b[at] ^= static_cast<unsigned char>(1u << (rng() % 8));
                    break;
                default:
                    // A field of a structure set to a value near its neighbours or an edge.
                    at &= ~std::size_t{3};
                    const std::uint32_t values[] = {0,          1,          16,        259, 260,
                                                    300,        544,        599,       600, 601,
                                                    0xFFFFFFFF, 0x7FFFFFFF, 0x80000000};
                    put32(b, at, values[rng() % (sizeof values / sizeof values[0])]);
            }
        }
        if (rng() % 8 == 0) b.resize(rng() % b.size());
        writeBytes(path, b);
        bool opened = false;
        {
            BagFile bag(path.c_str(), 0, kSig, kN, 0xFFFFFFFF, false, true);
            opened = bag.isOpen();
            if (opened) {
                // A file the store accepted stays usable under every operation.
                char buffer[64];
                for (std::uint32_t k = 0; k < 6; ++k) {
                    std::uint32_t length = sizeof buffer;
                    bag.Read(k, buffer, length);
                    if (k % 2)
                        bag.Delete(k);
                    else
                        EXPECT_TRUE(bag.Write(k + 10, "abcdefgh", 1 + k)) << round;
                }
                DMIGroupRecord row(&bag, static_cast<std::uint16_t>(round % 3), 1, 1, -1);
                row.SetIntegerAttribute(1, 5, 1);
                row.RegisterRow();
            }
        }
        if (!opened) {
            ++refused;
            EXPECT_EQ(readBytes(path), b) << "round " << round << ": a refused file changed";
        } else {
            ++accepted;
            BagFile again(path.c_str(), 0, kSig, kN, 0xFFFFFFFF, false, true);
            EXPECT_TRUE(again.isOpen()) << "round " << round << ": the store damaged its own file";
            EXPECT_TRUE(again.Exists(10)) << round;
        }
    }
    EXPECT_GT(refused, 0);
    EXPECT_GT(accepted, 0);
}
