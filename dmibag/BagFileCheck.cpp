#include "dmibag/BagFileCheck.h"

#include <algorithm>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/ByteOrder.h"

namespace bagcheck {

namespace {
constexpr std::uint32_t kNoKey = bagformat::kNoKey;

struct Area {
    std::uint64_t begin;
    std::uint64_t end;
};

bool check(platform::FileHandle file, std::uint32_t headerOffset, std::uint32_t n,
           std::uint32_t first) {
    std::uint32_t size = 0;
    if (!platform::fileSize(file, size)) return false;
    if (n == 0 || n > kMaxEntriesPerBlock) return false;
    if (static_cast<std::uint64_t>(headerOffset) + 16 != first) return false;
    const std::uint64_t blockLength = 4 + 12ull * n;
    const std::uint64_t firstEnd = first + blockLength;
    if (firstEnd > size) return false;

    // The number of blocks that fit into the file bounds the walk as well.
    const std::uint64_t maxBlocks = size / blockLength;
    std::vector<unsigned char> block(static_cast<std::size_t>(blockLength));
    std::vector<Area> areas;   // data areas of non-zero length
    std::vector<Area> blocks;  // index blocks after the first
    std::vector<std::uint32_t> keys;
    std::unordered_set<std::uint32_t> visited;
    std::uint32_t offset = first;
    visited.insert(first);
    for (;;) {
        std::uint32_t done = 0;
        if (!platform::readFileAt(file, offset, block.data(),
                                  static_cast<std::uint32_t>(blockLength), done) ||
            done != blockLength)
            return false;
        for (std::uint32_t i = 0; i < n; ++i) {
            std::uint32_t key = le::get32(block.data(), 4 + 12u * i);
            std::uint32_t dataOffset = le::get32(block.data(), 8 + 12u * i);
            std::uint32_t length = le::get32(block.data(), 12 + 12u * i);
            if (dataOffset == 0) {
                if (key != kNoKey || length != 0) return false;  // in none of the three states
                continue;
            }
            if (key != kNoKey) keys.push_back(key);
            if (length == 0) continue;
            std::uint64_t end = static_cast<std::uint64_t>(dataOffset) + length;
            if (dataOffset < firstEnd || end > size) return false;
            areas.push_back({dataOffset, end});
        }
        std::uint32_t next = le::get32(block.data(), 0);
        if (next == 0) break;
        if (next < firstEnd || next + blockLength > size) return false;
        if (!visited.insert(next).second) return false;  // the chain loops
        if (visited.size() > maxBlocks) return false;
        blocks.push_back({next, next + blockLength});
        offset = next;
    }

    // Blocks and data areas each sorted (a compacted file has both in order already), then
    // walked together.
    const auto byBegin = [](const Area& a, const Area& b) { return a.begin < b.begin; };
    for (std::vector<Area>* list : {&areas, &blocks})
        if (!std::is_sorted(list->begin(), list->end(), byBegin))
            std::sort(list->begin(), list->end(), byBegin);
    std::uint64_t end = 0;
    for (std::size_t a = 0, b = 0; a < areas.size() || b < blocks.size();) {
        const bool takeArea =
            b == blocks.size() || (a < areas.size() && areas[a].begin < blocks[b].begin);
        const Area& next = takeArea ? areas[a++] : blocks[b++];
        if (next.begin < end) return false;
        end = next.end;
    }
    if (!std::is_sorted(keys.begin(), keys.end())) std::sort(keys.begin(), keys.end());
    if (std::adjacent_find(keys.begin(), keys.end()) != keys.end()) return false;
    return true;
}
}  // namespace

bool fileIsSound(platform::FileHandle file, std::uint32_t headerOffset,
                 std::uint32_t entriesPerBlock, std::uint32_t firstIndexBlock) {
    // The library lets no exception out: running out of memory here refuses the file.
    try {
        return check(file, headerOffset, entriesPerBlock, firstIndexBlock);
    } catch (...) {
        return false;
    }
}

}  // namespace bagcheck
