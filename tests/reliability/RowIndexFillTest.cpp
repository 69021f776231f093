// A fill and its group's row index, on a machine with 400 physical slots (group 19 gets 400
// rows; machines/many-slots.json). The library runs in this process with its bag in the
// memory file system (MemoryFileSystem.h), which reports every read.
//  - The fill reads the row index record once, however many rows it registers: once on a
//    bag that holds the group as the fill writes it, once on a bag whose every row differs.
//  - A fill leaves the index naming exactly the rows it wrote, and each row holding exactly
//    the attributes it writes, whatever damage another writer left: nodes naming rows that do
//    not exist or with a tag no row has, a malformed index, a row with an attribute of
//    another id and a second attribute of one id, a broken row.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/ByteOrder.h"
#include "contracts/BagFileFormat.h"
#include "contracts/DmiRecords.h"
#include "dmibag/BagFile.h"
#include "dmibag/DMIGroupRecord.h"
#include "host/bag/BagReader.h"
#include "tests/reliability/BagImage.h"
#include "tests/reliability/MemoryBagLibrary.h"
#include "tests/reliability/MemoryFileSystem.h"

namespace {

using memfs::Bytes;
using memfs::MemoryFileSystem;
using Library = reliability::MemoryBagLibrary;

constexpr std::uint32_t kLayoutGatherer = 3;
constexpr std::uint16_t kGroup = 19;
constexpr std::uint32_t kSlots = 400;
constexpr std::uint32_t kIndexKey = dmirecord::indexKey(kGroup);

// Where the image's chain says the record `key` lies: (offset, length), or none.
std::optional<std::pair<std::uint32_t, std::uint32_t>> areaOf(const Bytes& image,
                                                              std::uint32_t key) {
    if (image.size() < 16) return std::nullopt;
    const std::uint32_t n = le::get32(image.data(), 8);
    const std::uint64_t blockLength = 4 + 12ull * n;
    std::uint32_t at = le::get32(image.data(), 12);
    for (int blocks = 0; at != 0 && at + blockLength <= image.size() && blocks < 100000; ++blocks) {
        for (std::uint32_t e = 0; e < n; ++e) {
            const std::size_t entry = at + 4 + 12 * e;
            if (le::get32(image.data(), entry) == key && le::get32(image.data(), entry + 4) != 0)
                return std::make_pair(le::get32(image.data(), entry + 4),
                                      le::get32(image.data(), entry + 8));
        }
        at = le::get32(image.data(), at);
    }
    return std::nullopt;
}

// The fill of group 19 on `before`, counting the reads that start inside the index record
// as the file names it at the moment of the read.
struct CountedFill {
    Bytes image;
    std::uint64_t indexReads = 0;
    std::uint64_t reads = 0;
};

CountedFill countedFill(const Bytes& before) {
    MemoryFileSystem& fs = MemoryFileSystem::instance();
    CountedFill c;
    fs.observeReads([&](const std::string& path, std::uint32_t offset, std::uint32_t) {
        if (path != Library::bagPath()) return;
        ++c.reads;
        const auto area = areaOf(fs.file(path), kIndexKey);
        if (area && offset >= area->first && offset - area->first < area->second) ++c.indexReads;
    });
    c.image = Library::fill(kLayoutGatherer, kGroup, before);
    fs.observeReads(nullptr);
    return c;
}

// Changes `image` through a store of its own, outside any fill.
Bytes changed(const Bytes& image, const std::function<void(BagFile&)>& change) {
    MemoryFileSystem& fs = MemoryFileSystem::instance();
    fs.reset();
    fs.setFile(Library::bagPath(), image);
    {
        BagFile bag(Library::bagPath().c_str(), 0, kBagSignature, 20, 0xFFFFFFFF, false, true);
        change(bag);
    }
    return fs.file(Library::bagPath());
}

Bytes recordOf(BagFile& bag, std::uint32_t key) {
    std::uint32_t length = 0;
    bag.Read(key, nullptr, length);
    Bytes b(length);
    bag.Read(key, b.data(), length);
    return b;
}

void put(BagFile& bag, std::uint32_t key, const Bytes& b) {
    ASSERT_TRUE(bag.Write(key, b.data(), static_cast<std::uint32_t>(b.size())));
}

// An index node appended by hand, linked after the last one.
void appendNode(Bytes& index, std::uint16_t tag, std::uint16_t row) {
    const std::uint32_t count = le::get32(index.data(), 0);
    const std::uint16_t last = le::get16(index.data(), 6);
    le::put16(index.data(), 8 + 8 * (count - 1) + 4, tag);  // the old last node's next
    index.resize(index.size() + 8);
    unsigned char* node = index.data() + 8 + 8 * count;
    le::put16(node, 0, tag);
    le::put16(node, 2, row);
    le::put16(node, 4, 0xFFFF);
    le::put16(node, 6, last);
    le::put32(index.data(), 0, count + 1);
    le::put16(index.data(), 6, tag);
}

class RowIndexFill : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { ASSERT_NO_FATAL_FAILURE(Library::setUp(false)); }
    static void TearDownTestSuite() { Library::tearDown(); }
};

TEST_F(RowIndexFill, ReadsTheIndexOncePerFill) {
    const Bytes first = Library::fill(kLayoutGatherer, kGroup, std::nullopt);
    ASSERT_FALSE(Library::bagPath().empty());
    std::set<std::uint32_t> rows;
    for (const auto& [key, bytes] : reliability::recordsOf(first))
        if (key >> 16 == kGroup && key != kIndexKey) rows.insert(key & 0xFFFF);
    ASSERT_EQ(rows.size(), kSlots) << "the machine's slots are not the group's rows";

    // Every row with another width: the fill rewrites all of them.
    const Bytes otherRows = changed(first, [](BagFile& bag) {
        for (std::uint16_t r = 1; r <= kSlots; ++r) {
            DMIGroupRecord row(&bag, kGroup, r, 1, kDmiNeverExpires);
            row.SetIntegerAttribute(2, dmirecord::kTypeInteger, 0x77);
        }
    });
    const struct {
        const char* what;
        const Bytes& before;
    } cases[] = {{"the rows as the fill writes them", first}, {"every row other", otherRows}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const CountedFill fill = countedFill(c.before);
        std::printf("%s: %llu reads in all, %llu of the row index\n", c.what,
                    static_cast<unsigned long long>(fill.reads),
                    static_cast<unsigned long long>(fill.indexReads));
        EXPECT_EQ(fill.indexReads, 1u);
        EXPECT_TRUE(reliability::recordsOf(fill.image) == reliability::recordsOf(first));
    }
}

TEST_F(RowIndexFill, LeavesTheIndexAndTheRowsExactlyAsItWritesThem) {
    const Bytes first = Library::fill(kLayoutGatherer, kGroup, std::nullopt);
    const reliability::Records golden = reliability::recordsOf(first);
    const std::uint32_t row5 = dmirecord::rowKey(kGroup, 5);

    const struct {
        const char* what;
        std::function<void(BagFile&)> damage;
    } cases[] = {
        {"nodes naming rows 401 to 404, which do not exist",
         [](BagFile& bag) {
             Bytes index = recordOf(bag, kIndexKey);
             for (std::uint16_t r = 401; r <= 404; ++r) appendNode(index, r, r);
             put(bag, kIndexKey, index);
         }},
        {"a node whose tag no row has, naming row 5",
         [](BagFile& bag) {
             Bytes index = recordOf(bag, kIndexKey);
             appendNode(index, 0x7777, 5);
             put(bag, kIndexKey, index);
         }},
        {"a malformed index (one node more than it holds)",
         [](BagFile& bag) {
             Bytes index = recordOf(bag, kIndexKey);
             le::put32(index.data(), 0, le::get32(index.data(), 0) + 1);
             put(bag, kIndexKey, index);
         }},
        {"a row with an attribute of another id and a second attribute 1",
         [row5](BagFile& bag) {
             Bytes row = recordOf(bag, row5);
             for (std::uint32_t id : {99u, 1u}) {
                 Bytes a(15);
                 le::put32(a.data(), 0, id);
                 le::put32(a.data(), 4, 15);
                 le::put16(a.data(), 8, dmirecord::kTypeInteger);
                 le::put32(a.data(), 10, 0x1234);
                 row.insert(row.end(), a.begin(), a.end());
                 le::put32(row.data(), 8, le::get32(row.data(), 8) + 1);
             }
             put(bag, row5, row);
         }},
        {"a broken row: its last attribute runs past the record's end",
         [row5](BagFile& bag) {
             Bytes row = recordOf(bag, row5);
             std::uint32_t at = 12;
             for (std::uint32_t i = 1; i < le::get32(row.data(), 8); ++i)
                 at += le::get32(row.data(), at + 4);
             le::put32(row.data(), at + 4, le::get32(row.data(), at + 4) + 1);
             put(bag, row5, row);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes damaged = changed(first, c.damage);
        ASSERT_FALSE(damaged == first) << "the damage did not reach the bag";
        const Bytes after = Library::fill(kLayoutGatherer, kGroup, damaged);
        EXPECT_TRUE(reliability::recordsOf(after) == golden);
        // The index record byte for byte as a fill on no bag writes it.
        MemoryFileSystem::instance().reset();
        const auto was = areaOf(first, kIndexKey), is = areaOf(after, kIndexKey);
        ASSERT_TRUE(was && is);
        EXPECT_TRUE(Bytes(first.begin() + was->first, first.begin() + was->first + was->second) ==
                    Bytes(after.begin() + is->first, after.begin() + is->first + is->second));
        const reliability::Check check =
            reliability::hostCheck(after, Library::scratchFile("check.bag"));
        EXPECT_TRUE(check.store.empty() && check.rows.empty())
            << (check.rows.empty() ? "" : check.rows.front());
    }
}

}  // namespace
