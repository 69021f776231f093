#include "dmibag/BagFileCheck.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/ByteOrder.h"

namespace bagcheck {

namespace {
constexpr std::uint32_t kNoKey = bagformat::kNoKey;

// Blocks that follow one another this closely are read together, a window at a time: one
// read of the window costs less than a read for every block in it.
constexpr std::uint64_t kCloseBlocks = 8192;
constexpr std::uint64_t kWindow = 65536;

struct Area {
    std::uint64_t begin;
    std::uint64_t end;
};

// Sorted by begin. The areas of a store's file come in a few ascending runs (each part of
// the chain names data written one record after another), which are merged, not sorted.
void sortByBegin(std::vector<Area>& list) {
    const auto byBegin = [](const Area& a, const Area& b) { return a.begin < b.begin; };
    std::vector<std::size_t> runs{0};
    for (std::size_t i = 1; i < list.size(); ++i)
        if (list[i].begin < list[i - 1].begin) runs.push_back(i);
    runs.push_back(list.size());
    if (runs.size() > 65) {
        std::sort(list.begin(), list.end(), byBegin);
        return;
    }
    while (runs.size() > 2) {
        std::vector<std::size_t> merged{0};
        for (std::size_t r = 0; r + 2 < runs.size(); r += 2) {
            std::inplace_merge(list.begin() + runs[r], list.begin() + runs[r + 1],
                               list.begin() + runs[r + 2], byBegin);
            merged.push_back(runs[r + 2]);
        }
        if (runs.size() % 2 == 0) merged.push_back(runs.back());  // an odd run left over
        runs = std::move(merged);
    }
}

// Reads blocks of the chain: a block close after the one before comes from the window
// already read, or starts a window of its own.
class ChainReader {
  public:
    ChainReader(platform::FileHandle file, std::uint32_t size) : file_(file), size_(size) {}

    bool read(std::uint32_t offset, std::uint32_t length, bool close, unsigned char* out) {
        if (offset >= start_ && offset + static_cast<std::uint64_t>(length) <= end_) {
            std::memcpy(out, window_.data() + (offset - start_), length);
            return true;
        }
        if (!close) {
            std::uint32_t done = 0;
            return platform::readFileAt(file_, offset, out, length, done) && done == length;
        }
        const std::uint64_t want = std::max<std::uint64_t>(
            length, std::min<std::uint64_t>(kWindow, static_cast<std::uint64_t>(size_) - offset));
        window_.resize(static_cast<std::size_t>(want));
        std::uint32_t done = 0;
        if (!platform::readFileAt(file_, offset, window_.data(), static_cast<std::uint32_t>(want),
                                  done) ||
            done < length)
            return false;
        start_ = offset;
        end_ = offset + static_cast<std::uint64_t>(done);
        std::memcpy(out, window_.data(), length);
        return true;
    }

  private:
    platform::FileHandle file_;
    std::uint32_t size_;
    std::vector<unsigned char> window_;
    std::uint64_t start_ = 0;
    std::uint64_t end_ = 0;
};

bool check(platform::FileHandle file, std::uint32_t headerOffset, std::uint32_t n,
           std::uint32_t first, std::vector<ChainBlock>& chain) {
    chain.clear();
    std::uint32_t size = 0;
    if (!platform::fileSize(file, size)) return false;
    if (n == 0 || n > kMaxEntriesPerBlock) return false;
    if (static_cast<std::uint64_t>(headerOffset) + 16 != first) return false;
    const std::uint64_t blockLength = 4 + 12ull * n;
    const std::uint64_t firstEnd = first + blockLength;
    if (firstEnd > size) return false;

    // The number of blocks that fit into the file bounds the walk as well.
    const std::uint64_t maxBlocks = size / blockLength;
    ChainReader reader(file, size);
    std::vector<Area> areas;   // data areas of non-zero length
    std::vector<Area> blocks;  // index blocks after the first
    // A chain whose blocks each lie after the one before cannot loop: the set of the blocks
    // visited is made only when a link leads back (from the blocks read until then).
    std::unordered_set<std::uint32_t> visited;
    bool ascending = true;
    std::uint32_t offset = first;
    std::uint32_t previous = 0;
    for (;;) {
        const bool close =
            chain.empty() || (offset > previous && offset - previous <= kCloseBlocks);
        chain.push_back(
            {offset, std::vector<unsigned char>(static_cast<std::size_t>(blockLength))});
        const unsigned char* block = chain.back().bytes.data();
        if (!reader.read(offset, static_cast<std::uint32_t>(blockLength), close,
                         chain.back().bytes.data()))
            return false;
        std::uint32_t next = le::get32(block, 0);
        if (next == 0) break;
        if (next < firstEnd || next + blockLength > size) return false;
        if (ascending && next <= offset) {
            ascending = false;
            for (const ChainBlock& b : chain) visited.insert(b.offset);
        }
        if (!ascending && !visited.insert(next).second) return false;  // the chain loops
        if (chain.size() + 1 > maxBlocks) return false;  // the blocks visited, `next` among them
        blocks.push_back({next, next + blockLength});
        previous = offset;
        offset = next;
    }

    // The entries, once the chain is read: their lists are made once, at their full size.
    const std::size_t entries = chain.size() * static_cast<std::size_t>(n);
    areas.reserve(entries);
    // Keys that ascend along the chain (as a compacted file holds them) are each held once:
    // their list is made only when they do not.
    bool keysAscend = true, anyKey = false;
    std::uint32_t lastKey = 0;
    for (const ChainBlock& b : chain) {
        const unsigned char* block = b.bytes.data();
        for (std::uint32_t i = 0; i < n; ++i) {
            std::uint32_t key = le::get32(block, 4 + 12u * i);
            std::uint32_t dataOffset = le::get32(block, 8 + 12u * i);
            std::uint32_t length = le::get32(block, 12 + 12u * i);
            if (dataOffset == 0) {
                if (key != kNoKey || length != 0) return false;  // in none of the three states
                continue;
            }
            if (key != kNoKey) {
                keysAscend = keysAscend && (!anyKey || key > lastKey);
                anyKey = true;
                lastKey = key;
            }
            if (length == 0) continue;
            std::uint64_t end = static_cast<std::uint64_t>(dataOffset) + length;
            if (dataOffset < firstEnd || end > size) return false;
            areas.push_back({dataOffset, end});
        }
    }

    // Blocks and data areas each sorted (a compacted file has both in order already), then
    // walked together.
    sortByBegin(areas);
    sortByBegin(blocks);
    std::uint64_t end = 0;
    for (std::size_t a = 0, b = 0; a < areas.size() || b < blocks.size();) {
        const bool takeArea =
            b == blocks.size() || (a < areas.size() && areas[a].begin < blocks[b].begin);
        const Area& next = takeArea ? areas[a++] : blocks[b++];
        if (next.begin < end) return false;
        end = next.end;
    }
    if (keysAscend) return true;
    std::vector<std::uint32_t> keys;
    keys.reserve(entries);
    for (const ChainBlock& b : chain)
        for (std::uint32_t i = 0; i < n; ++i) {
            const std::uint32_t key = le::get32(b.bytes.data(), 4 + 12u * i);
            if (le::get32(b.bytes.data(), 8 + 12u * i) != 0 && key != kNoKey) keys.push_back(key);
        }
    std::sort(keys.begin(), keys.end());
    return std::adjacent_find(keys.begin(), keys.end()) == keys.end();
}
}  // namespace

bool readSoundChain(platform::FileHandle file, std::uint32_t headerOffset,
                    std::uint32_t entriesPerBlock, std::uint32_t firstIndexBlock,
                    std::vector<ChainBlock>& chain) {
    // The library lets no exception out: running out of memory here refuses the file.
    try {
        if (check(file, headerOffset, entriesPerBlock, firstIndexBlock, chain)) return true;
    } catch (...) {
    }
    chain.clear();
    chain.shrink_to_fit();
    return false;
}

BlockComparer::BlockComparer(platform::FileHandle file, std::uint32_t size)
    : file_(file), size_(size) {}

bool BlockComparer::holds(std::uint32_t offset, const unsigned char* bytes, std::uint32_t length) {
    const std::uint64_t end = static_cast<std::uint64_t>(offset) + length;
    if (end > size_) return false;
    const bool close = first_ || (offset > previous_ && offset - previous_ <= kCloseBlocks);
    first_ = false;
    previous_ = offset;
    if (offset < start_ || end > end_) {
        std::uint32_t done = 0;
        if (!close || length > kWindow) {
            // Alone, or too long for a window: read by itself.
            std::vector<unsigned char> block(length);
            return platform::readFileAt(file_, offset, block.data(), length, done) &&
                   done == length && std::memcmp(block.data(), bytes, length) == 0;
        }
        if (!window_) window_.reset(new unsigned char[kWindow]);
        const std::uint32_t want =
            static_cast<std::uint32_t>(std::min<std::uint64_t>(kWindow, size_ - offset));
        if (!platform::readFileAt(file_, offset, window_.get(), want, done) || done < length) {
            start_ = end_ = 0;
            return false;
        }
        start_ = offset;
        end_ = offset + static_cast<std::uint64_t>(done);
    }
    return std::memcmp(window_.get() + (offset - start_), bytes, length) == 0;
}

bool fileIsSound(platform::FileHandle file, std::uint32_t headerOffset,
                 std::uint32_t entriesPerBlock, std::uint32_t firstIndexBlock) {
    std::vector<ChainBlock> chain;
    return readSoundChain(file, headerOffset, entriesPerBlock, firstIndexBlock, chain);
}

}  // namespace bagcheck
