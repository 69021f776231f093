// The host's check of a bag's record store makes no heap allocation for each entry or index
// block: a bag holding many records of other programs is judged with as many as a small one,
// and the read-back after a run holds no memory for each of them (allocations and the bytes
// they hold counted by replacing the global operator new in this program alone).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <new>
#include <string>
#include <vector>

#include "host/bag/BagStore.h"
#include "host/bag/BagStoreVerdict.h"
#include "host/bag/DmiBagSummary.h"
#include "tests/support/TestEnvironment.h"
#include "tools/bench/BagImageWriter.h"

namespace {
std::atomic<bool> counting{false};
std::atomic<std::size_t> allocations{0};
// The bytes the blocks allocated while counting hold, and the most they held at once.
std::atomic<std::size_t> held{0}, peakHeld{0};
constexpr std::size_t kPrefix = alignof(std::max_align_t);  // each block's size before it
}  // namespace

// g++ takes free() of what this operator new returns for a mismatch: it is the pair's own.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void* operator new(std::size_t size) {
    auto* p = static_cast<unsigned char*>(std::malloc(size + kPrefix));
    if (!p) throw std::bad_alloc();
    std::size_t counted = 0;
    if (counting) {
        ++allocations;
        counted = size;
        const std::size_t now = held += size;
        for (std::size_t peak = peakHeld;
             now > peak && !peakHeld.compare_exchange_weak(peak, now);) {
        }
    }
    std::memcpy(p, &counted, sizeof counted);
    return p + kPrefix;
}
void operator delete(void* p) noexcept {
    if (!p) return;
    auto* block = static_cast<unsigned char*>(p) - kPrefix;
    std::size_t counted = 0;
    std::memcpy(&counted, block, sizeof counted);
    held -= counted;
    std::free(block);
}
void operator delete(void* p, std::size_t) noexcept {
    operator delete(p);
}

namespace {

struct Judged {
    std::size_t allocations = 0, entries = 0, blocks = 0;
    host::StoreVerdict verdict = host::StoreVerdict::Refused;
    std::vector<std::string> problems, findings;
};

// The store of a sound bag holding `records` rows of another program, decoded and judged.
Judged judgeBagOf(std::uint32_t records) {
    testsupport::ScratchDir dir(false);
    const std::string path = dir.file("KOVRDMI.BAG");
    EXPECT_TRUE(bench::writeBagWithRows(path, records));
    std::ifstream in(path, std::ios::binary);
    const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)),
                                           std::istreambuf_iterator<char>());
    Judged j;
    j.findings.reserve(16);
    j.problems.reserve(16);
    std::vector<std::string> notes;
    notes.reserve(16);
    host::BagBytesInMemory whole(bytes);
    host::BagStore store;
    allocations = 0;
    counting = true;
    host::decodeStore(whole, {}, store, j.problems);
    j.verdict = host::judgeStore(whole, store, j.problems, {}, j.findings, notes);
    counting = false;
    j.allocations = allocations;
    j.entries = store.entries.size();
    j.blocks = store.blockOffsets.size();
    return j;
}

TEST(BagStoreScale, AStoreOfTenTimesTheRecordsIsJudgedWithNoMoreAllocations) {
    const Judged small = judgeBagOf(10000), large = judgeBagOf(100000);
    for (const Judged* j : {&small, &large}) {
        EXPECT_EQ(j->verdict, host::StoreVerdict::Sound);
        EXPECT_TRUE(j->problems.empty());
        EXPECT_TRUE(j->findings.empty());
    }
    ASSERT_GE(large.entries, 100000u);
    ASSERT_GT(large.blocks, small.blocks);
    // Ten times the records and the blocks cost no more allocations: nothing is allocated for
    // an entry or a block (the lists of entries and blocks are each made once, at their size).
    EXPECT_LE(large.allocations, small.allocations + 4)
        << small.allocations << " allocations for " << small.entries << " entries in "
        << small.blocks << " blocks, " << large.allocations << " for " << large.entries << " in "
        << large.blocks;
    std::printf("allocations: %zu for %zu entries in %zu blocks, %zu for %zu in %zu\n",
                small.allocations, small.entries, small.blocks, large.allocations, large.entries,
                large.blocks);
}

// The host's read-back after a run that wrote group 36, of a sound bag holding `records` rows
// of another program: the most bytes it held at once, besides what it reports.
struct ReadBack {
    std::size_t peakBytes = 0, recordsDecoded = 0;
    host::BagSummary summary;
};
ReadBack readBackOf(std::uint32_t records) {
    testsupport::ScratchDir dir(false);
    const std::string path = dir.file("KOVRDMI.BAG");
    EXPECT_TRUE(bench::writeBagWithRows(path, records));
    ReadBack r;
    held = 0;
    peakHeld = 0;
    counting = true;
    host::readBagSummary(path, {36}, r.summary);
    counting = false;
    r.peakBytes = peakHeld;
    r.recordsDecoded = r.summary.recordsDecoded;
    return r;
}

TEST(BagStoreScale, TheReadBackHoldsNoMemoryForOtherProgramsRecords) {
    const ReadBack small = readBackOf(10000), large = readBackOf(100000);
    for (const ReadBack* r : {&small, &large}) {
        EXPECT_TRUE(r->summary.read) << r->summary.error;
        EXPECT_TRUE(r->summary.problems.empty());
        EXPECT_EQ(r->recordsDecoded, 0u);
    }
    // Every row is still counted, from the keys.
    EXPECT_EQ(small.summary.rowsPerGroup, (std::map<std::uint32_t, std::size_t>{{99, 10000}}));
    EXPECT_EQ(large.summary.rowsPerGroup,
              (std::map<std::uint32_t, std::size_t>{{99, 65535}, {100, 34465}}));
    // A list of the 100,000 entries alone would hold over 2 MB; what grows with the records is
    // the list of the index blocks' offsets (4 bytes a block, 20 records to a block).
    EXPECT_LT(large.peakBytes, small.peakBytes + 64 * 1024)
        << small.peakBytes << " bytes at most for 10,000 records, " << large.peakBytes
        << " for 100,000";
    EXPECT_LT(large.peakBytes, 512u * 1024);
    std::printf("read-back: at most %zu bytes held for 10,000 records, %zu for 100,000\n",
                small.peakBytes, large.peakBytes);
}

}  // namespace
