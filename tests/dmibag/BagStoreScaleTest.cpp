// The host's check of a bag's record store makes no heap allocation for each entry or index
// block: a bag holding many records of other programs is judged with as many as a small one
// (allocations counted by replacing the global operator new in this program alone).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <new>
#include <string>
#include <vector>

#include "host/bag/BagStore.h"
#include "host/bag/BagStoreVerdict.h"
#include "tests/support/TestEnvironment.h"
#include "tools/bench/BagImageWriter.h"

namespace {
std::atomic<bool> counting{false};
std::atomic<std::size_t> allocations{0};
}  // namespace

// g++ takes free() of what this operator new returns for a mismatch: it is the pair's own.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void* operator new(std::size_t size) {
    if (counting) ++allocations;
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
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

}  // namespace
