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
    std::vector<Area> areas;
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
        areas.push_back({next, next + blockLength});
        offset = next;
    }

    std::sort(areas.begin(), areas.end(),
              [](const Area& a, const Area& b) { return a.begin < b.begin; });
    for (std::size_t i = 1; i < areas.size(); ++i)
        if (areas[i].begin < areas[i - 1].end) return false;
    std::sort(keys.begin(), keys.end());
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
