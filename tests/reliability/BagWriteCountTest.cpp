// What whole DMI fills write to the bag, counted by the memory file system under the library
// (MemoryFileSystem.h). The library runs in this process on the machine that KOV_MACHINE
// names. A fill that finds every row as it would write it writes and flushes nothing; a fill
// that finds one row changed writes that row's data, then the one index block naming it,
// each followed by one flush.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/ByteOrder.h"
#include "contracts/BagFileFormat.h"
#include "contracts/DmiRecords.h"
#include "dmibag/BagFile.h"
#include "dmibag/DMIGroupRecord.h"
#include "dmibag/DMIRecordFormat.h"
#include "host/bag/BagReader.h"
#include "tests/reliability/BagImage.h"
#include "tests/reliability/MemoryBagLibrary.h"
#include "tests/reliability/MemoryFileSystem.h"
#include "tests/support/TestEnvironment.h"
#include "tools/bench/BagImageWriter.h"

namespace {

using memfs::Bytes;
using memfs::MemoryFileSystem;
using Library = reliability::MemoryBagLibrary;

struct Fill {
    std::uint32_t gatherer;
    std::uint32_t group;
};
const Fill kFills[] = {{3, 7}, {1, 36}, {0, 35}, {2, 37}, {3, 19}};

constexpr std::uint32_t kBlockEntries = 20;
constexpr std::uint32_t kBlockLength = 4 + 12 * kBlockEntries;

struct Counted {
    Bytes image;
    std::uint64_t writes = 0, flushes = 0, mutations = 0;
};

class BagWrites : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { ASSERT_NO_FATAL_FAILURE(Library::setUp(true)); }
    static void TearDownTestSuite() { Library::tearDown(); }

    // One fill on `before` (no file when null), with what it wrote counted.
    Counted run(const Fill& fill, const std::optional<Bytes>& before) {
        MemoryFileSystem& fs = MemoryFileSystem::instance();
        Counted c;
        c.image = Library::fill(fill.gatherer, fill.group, before);
        c.writes = fs.writes();
        c.flushes = fs.flushes();
        c.mutations = fs.mutations();
        return c;
    }

    Bytes round(std::optional<Bytes> bag) {
        for (const Fill& f : kFills) bag = run(f, bag).image;
        return *bag;
    }

    // Rounds of every fill until a round leaves the bag as it found it: the compaction at
    // each open has then nothing left to reorder.
    Bytes settledBag(std::optional<Bytes> bag) {
        Bytes now = round(bag);
        for (int i = 0; i < 5; ++i) {
            Bytes again = round(now);
            if (again == now) return now;
            now = again;
        }
        ADD_FAILURE() << "the bag does not settle";
        return now;
    }

    // Changes the stored bag with the library's own row operations, then lets it settle.
    template <typename Change>
    Bytes changed(const Bytes& bag, Change change) {
        MemoryFileSystem& fs = MemoryFileSystem::instance();
        fs.reset();
        fs.setFile(Library::bagPath(), bag);
        {
            BagFile file(Library::bagPath().c_str(), 0, kBagSignature, kBlockEntries, 0xFFFFFFFF,
                         false, true);
            change(file);
        }
        for (int i = 0; i < 5; ++i) {
            const Bytes before = fs.file(Library::bagPath());
            {
                BagFile file(Library::bagPath().c_str(), 0, kBagSignature, kBlockEntries,
                             0xFFFFFFFF, false, true);
            }
            if (fs.file(Library::bagPath()) == before) break;
        }
        return fs.file(Library::bagPath());
    }
};

// The index blocks of a bag image in chain order: (offset, bytes).
std::vector<std::pair<std::uint32_t, Bytes>> blocksOf(const Bytes& image) {
    std::vector<std::pair<std::uint32_t, Bytes>> blocks;
    for (std::uint32_t at = 16;
         at != 0 && at + kBlockLength <= image.size() && blocks.size() < 1000;
         at = le::get32(image.data(), at)) {
        blocks.push_back({at, Bytes(image.begin() + at, image.begin() + at + kBlockLength)});
    }
    return blocks;
}

std::size_t rowsOfGroup(const reliability::Records& records, std::uint32_t group) {
    std::size_t n = 0;
    for (const auto& [key, bytes] : records)
        if (key >> 16 == group) ++n;
    return n;
}

TEST_F(BagWrites, ARefillOfUnchangedRowsWritesAndFlushesNothing) {
    // From no bag, one round writes every group; the flushes it takes are few per row.
    std::optional<Bytes> bag;
    for (const Fill& f : kFills) {
        const Counted c = run(f, bag);
        const std::size_t rows = rowsOfGroup(reliability::recordsOf(c.image), f.group);
        ASSERT_GT(rows, 0u) << "group " << f.group;
        std::printf("first fill of group %u: %zu records, %llu writes, %llu flushes\n", f.group,
                    rows, static_cast<unsigned long long>(c.writes),
                    static_cast<unsigned long long>(c.flushes));
        bag = c.image;
    }
    const Bytes settled = settledBag(bag);
    const reliability::Records records = reliability::recordsOf(settled);
    for (const Fill& f : kFills) {
        SCOPED_TRACE("group " + std::to_string(f.group));
        ASSERT_GT(rowsOfGroup(records, f.group), 0u);
        const Counted c = run(f, settled);
        EXPECT_EQ(c.writes, 0u);
        EXPECT_EQ(c.flushes, 0u);
        EXPECT_EQ(c.mutations, 0u);
        EXPECT_TRUE(c.image == settled);
    }
}

TEST_F(BagWrites, AChangedRowCostsItsDataAndTheIndexBlockNamingIt) {
    const Bytes settled = settledBag(std::nullopt);
    const reliability::Records golden = reliability::recordsOf(settled);
    // A PCI row, if there is one, whose entry shares its index block with the first empty
    // slot, the entry a record that moves is given: its move changes that block alone.
    // Otherwise the move changes two blocks, the old entry's and the new one's.
    const auto blocks = blocksOf(settled);
    std::optional<std::size_t> emptyBlock;
    std::vector<std::pair<std::size_t, std::uint16_t>> pciRows;  // (block, row)
    for (std::size_t b = 0; b < blocks.size(); ++b)
        for (std::uint32_t i = 0; i < kBlockEntries; ++i) {
            const unsigned char* e = blocks[b].second.data() + 4 + 12 * i;
            const std::uint32_t key = le::get32(e, 0);
            if (key == 0xFFFFFFFFu && le::get32(e, 4) == 0 && !emptyBlock) emptyBlock = b;
            if (key >> 16 == 36 && (key & 0xFFFF) != dmirecord::kIndexRow)
                pciRows.push_back({b, static_cast<std::uint16_t>(key & 0xFFFF)});
        }
    ASSERT_TRUE(emptyBlock);
    ASSERT_FALSE(pciRows.empty()) << "no PCI row";
    std::pair<std::size_t, std::uint16_t> chosen = pciRows.front();
    for (const auto& r : pciRows)
        if (r.first == *emptyBlock) chosen = r;
    const std::uint16_t row = chosen.second;
    const bool sameBlock = chosen.first == *emptyBlock;
    const std::uint32_t key = dmirecord::rowKey(36, row);
    std::printf("PCI row %u, %s the first empty slot\n", row,
                sameBlock ? "in the block of" : "not in the block of");

    struct Case {
        const char* what;
        void (*change)(BagFile&, std::uint16_t);
        std::uint64_t writes;  // each followed by one flush; 0: 2 or 3, as said above
    };
    const Case cases[] = {
        // The row lacks its last attribute: the fill writes it longer, elsewhere, and the
        // index block names the new place (the old place becomes free space).
        {"a row one attribute short",
         [](BagFile& bag, std::uint16_t r) {
             DMIGroupRecord record(&bag, 36, r, 1, kDmiNeverExpires);
             record.RemoveAttribute(8);
         },
         0},
        {"a row with another bus number: bytes of the same length",
         [](BagFile& bag, std::uint16_t r) {
             DMIGroupRecord record(&bag, 36, r, 1, kDmiNeverExpires);
             record.SetIntegerAttribute(6, dmirecord::kTypeInteger, 0x5A5A5A5Au);
         },
         1},
    };
    // (Other bytes of the same length go where the old ones were; the index block stays.)
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes before = changed(settled, [&](BagFile& bag) { c.change(bag, row); });
        const reliability::Records stale = reliability::recordsOf(before);
        ASSERT_TRUE(stale.at(key) != golden.at(key)) << "the change did not reach the bag";
        const std::uint64_t writes = c.writes != 0 ? c.writes : sameBlock ? 2 : 3;
        const Counted fill = run({1, 36}, before);
        EXPECT_EQ(fill.writes, writes);
        EXPECT_EQ(fill.flushes, writes);
        // The row is back as the fill writes it, and nothing else changed.
        EXPECT_TRUE(reliability::recordsOf(fill.image) == golden);
        std::size_t blocksChanged = 0;
        const auto after = blocksOf(fill.image), was = blocksOf(before);
        ASSERT_EQ(after.size(), was.size());
        for (std::size_t b = 0; b < after.size(); ++b)
            if (after[b] != was[b]) ++blocksChanged;
        EXPECT_EQ(blocksChanged, writes - 1);
        // The next fill finds the row as it writes it (the compaction at its open may still
        // sort the entry that moved).
        const Counted next = run({1, 36}, fill.image);
        EXPECT_TRUE(reliability::recordsOf(next.image) == golden);
        EXPECT_LE(next.writes, blocksOf(next.image).size());
    }
}

// A first inventory into a bag that other programs share: every fill's rows have lower keys
// than the other programs' records, so the compaction at the next fill's open moves every
// entry of the chain, one block further on or less. What the fills write and flush is the
// same with 400 other records (20 index blocks) as with 4,000 (200): the compaction stages
// the records that move and flushes the blocks together. Every other record stays byte for
// byte, the store is sound, and a second round writes nothing.
TEST_F(BagWrites, AFirstInventoryAmongOtherRecordsWritesAsMuchWhateverTheirNumber) {
    std::vector<std::vector<Counted>> bySize;
    for (const std::uint32_t others : {400u, 4000u}) {
        SCOPED_TRACE(std::to_string(others) + " other records");
        testsupport::ScratchDir dir(false);
        const std::string written = dir.file("others.bag");
        ASSERT_TRUE(bench::writeBagWithRows(written, others));
        const std::string text = testsupport::readFile(written);
        Bytes bag(text.begin(), text.end());
        const reliability::Records theirs = reliability::recordsOf(bag);
        ASSERT_EQ(theirs.size(), others);
        std::vector<Counted> fills;
        for (const Fill& f : kFills) {
            fills.push_back(run(f, bag));
            bag = fills.back().image;
        }
        const reliability::Records now = reliability::recordsOf(bag);
        for (const auto& [key, bytes] : theirs) {
            auto it = now.find(key);
            ASSERT_TRUE(it != now.end() && it->second == bytes) << "record " << key;
        }
        const reliability::Check check = reliability::hostCheck(bag, Library::scratchFile("c.bag"));
        EXPECT_TRUE(check.store.empty()) << check.store.front();
        // Until the compaction at each open has sorted the last fill's entries in, then steady.
        const Bytes settled = settledBag(bag);
        for (const Fill& f : kFills) EXPECT_EQ(run(f, settled).flushes, 0u);
        bySize.push_back(std::move(fills));
    }
    ASSERT_EQ(bySize.size(), 2u);
    for (std::size_t i = 0; i < bySize[0].size(); ++i) {
        SCOPED_TRACE("fill " + std::to_string(i));
        EXPECT_EQ(bySize[1][i].flushes, bySize[0][i].flushes);
        EXPECT_EQ(bySize[1][i].writes, bySize[0][i].writes);
    }
}

}  // namespace
