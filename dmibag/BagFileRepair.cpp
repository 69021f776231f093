/*
 * Loads the whole index chain into memory, cleans its entries there in two passes, and writes back
 * only the blocks that changed. The first pass settles which areas the blocks and records occupy,
 * and the second judges the free extents against that list. The checks that refuse a file all come
 * before the first write, so a refusal leaves the file as it was.
 */
#include "dmibag/BagFileRepair.h"

#include <algorithm>
#include <map>
#include <tuple>
#include <unordered_set>
#include <vector>

#include "base/ByteOrder.h"
#include "dmibag/BagFileCheck.h"

namespace bagrepair {

namespace {

using bagformat::kEntrySize;
using bagformat::kHeaderSize;
using bagformat::kNoKey;

struct Block {
    std::uint32_t offset;
    std::vector<unsigned char> bytes;
    bool changed = false;
};

struct Area {
    // Half-open and 64 bits wide, so that offset + length cannot wrap: 0xFFFFFFF0 + 0x20 gives
    // 0x100000010, which the comparison with the file size then rejects.
    std::uint64_t begin, end;
};

// Areas that merely touch do not overlap: 100 to 200 and 200 to 300 give false.
bool overlapsAny(const std::vector<Area>& areas, std::uint64_t begin, std::uint64_t end) {
    for (const Area& a : areas)
        if (begin < a.end && a.begin < end) return true;
    return false;
}

bool repair(platform::FileHandle file, std::uint32_t h, std::uint32_t n, std::uint32_t first) {
    std::uint32_t size = 0;
    if (!platform::fileSize(file, size)) return false;
    // The bound on n must come before the block length is computed, as it keeps that 32-bit
    // product from wrapping.
    if (n == 0 || n > bagcheck::kMaxEntriesPerBlock || first != h + kHeaderSize) return false;
    const std::uint32_t blockLength = 4 + kEntrySize * n;
    const std::uint64_t firstEnd = static_cast<std::uint64_t>(first) + blockLength;
    if (firstEnd > size) return false;

    // The chain must be sound as it is: every block inside the file, none twice.
    std::vector<Block> blocks;
    std::vector<Area> fixed;  // blocks and records
    std::unordered_set<std::uint32_t> visited;
    for (std::uint32_t offset = first;;) {
        if (!visited.insert(offset).second || blocks.size() > size / blockLength) return false;
        Block b{offset, std::vector<unsigned char>(blockLength)};
        std::uint32_t done = 0;
        if (!platform::readFileAt(file, offset, b.bytes.data(), blockLength, done) ||
            done != blockLength)
            return false;
        // The first block is left out because no other block or non-empty area is accepted before
        // firstEnd.
        if (offset != first)
            fixed.push_back({offset, static_cast<std::uint64_t>(offset) + blockLength});
        // Taken before the move below, which empties b.bytes.
        const std::uint32_t next = le::get32(b.bytes.data(), 0);
        blocks.push_back(std::move(b));
        if (next == 0) break;
        if (next < firstEnd || static_cast<std::uint64_t>(next) + blockLength > size) return false;
        offset = next;
    }

    // Records: twins (key, place and length alike) keep the first; any other two records of
    // one key, or an entry in none of the three states, are not for this repair.
    std::map<std::uint32_t, std::pair<std::uint32_t, std::uint32_t>> records;
    for (Block& b : blocks)
        for (std::uint32_t i = 0; i < n; ++i) {
            unsigned char* e = b.bytes.data() + 4 + kEntrySize * i;
            const std::uint32_t key = le::get32(e, 0), offset = le::get32(e, 4),
                                length = le::get32(e, 8);
            if (offset == 0) {
                if (key != kNoKey || length != 0) return false;
                continue;
            }
            // Free extents wait for the second pass, since a record further along the chain may
            // still claim their bytes.
            if (key == kNoKey) continue;
            auto [it, fresh] = records.insert({key, {offset, length}});
            if (!fresh) {
                // With key 7 at 4096, length 100, already held, a second entry with the same three
                // values is cleared, while key 7 at 5000 refuses the file.
                if (it->second != std::make_pair(offset, length)) return false;
                le::put32(e, 0, kNoKey);  // the twin becomes an empty slot
                le::put32(e, 4, 0);
                le::put32(e, 8, 0);
                b.changed = true;
                continue;
            }
            // An empty record covers no bytes, but its key is already in the map, so a second
            // holder is still noticed.
            if (length == 0) continue;
            const std::uint64_t end = static_cast<std::uint64_t>(offset) + length;
            if (offset < firstEnd || end > size) return false;
            fixed.push_back({offset, end});
        }
    std::sort(fixed.begin(), fixed.end(),
              [](const Area& a, const Area& b) { return a.begin < b.begin; });
    // Once sorted by begin, comparing neighbours is enough: if each area ends before the next
    // begins, no two further apart can meet.
    for (std::size_t i = 1; i < fixed.size(); ++i)
        if (fixed[i].begin < fixed[i - 1].end) return false;

    // Free extents: those that do not fit among the rest are given up as unused space.
    std::vector<Area> kept;
    for (Block& b : blocks)
        for (std::uint32_t i = 0; i < n; ++i) {
            unsigned char* e = b.bytes.data() + 4 + kEntrySize * i;
            const std::uint32_t key = le::get32(e, 0), offset = le::get32(e, 4),
                                length = le::get32(e, 8);
            if (key != kNoKey || offset == 0 || length == 0) continue;
            const std::uint64_t end = static_cast<std::uint64_t>(offset) + length;
            // Of two free extents that overlap, the one earlier in the chain stays.
            if (offset >= firstEnd && end <= size && !overlapsAny(fixed, offset, end) &&
                !overlapsAny(kept, offset, end)) {
                kept.push_back({offset, end});
                continue;
            }
            // The key is kNoKey already, so zeroing the other two fields makes this an empty slot.
            le::put32(e, 4, 0);
            le::put32(e, 8, 0);
            b.changed = true;
        }

    bool any = false;
    for (const Block& b : blocks) {
        if (!b.changed) continue;
        any = true;
        std::uint32_t done = 0;
        // Each block is flushed before the next is written. A failure stops here, with the earlier
        // blocks already in the file.
        if (!platform::writeFileAt(file, b.offset, b.bytes.data(), blockLength, done) ||
            done != blockLength || !platform::flushFile(file))
            return false;
    }
    // False here means that no entry needed clearing.
    return any;
}

}  // namespace

bool repairInterruptedCompaction(platform::FileHandle file, std::uint32_t headerOffset,
                                 std::uint32_t entriesPerBlock, std::uint32_t firstIndexBlock) {
    // The library lets no exception out: without memory nothing is repaired.
    try {
        return repair(file, headerOffset, entriesPerBlock, firstIndexBlock);
    } catch (...) {
        // The containers grow only before the first write, so running out of memory in them leaves
        // the file unchanged.
        return false;
    }
}

}  // namespace bagrepair
