#include "host/bag/BagStore.h"

#include <algorithm>
#include <iterator>
#include <map>
#include <set>

#include "base/ByteOrder.h"
#include "host/text/ReportText.h"

namespace host {

namespace {

using bagformat::kMaxEntriesPerBlock;  // as the library: larger is corrupt
using bagformat::kNoKey;

std::string range(std::uint64_t begin, std::uint64_t end) {
    return "[" + std::to_string(begin) + ", " + std::to_string(end) + ")";
}

// A stretch of the file that an entry or an index block holds; named only when it overlaps
// another (a bag of many records would otherwise hold one text per record).
struct Area {
    std::uint64_t begin;
    std::uint64_t end;
    std::uint32_t entry;  // the entry in store.entries, or kBlockArea
    std::uint32_t block;  // the index block's number, for a block
};
constexpr std::uint32_t kBlockArea = 0xFFFFFFFFu;

std::string entryPlace(const BagEntry& e) {
    return "index block " + std::to_string(e.block) + " entry " + std::to_string(e.slot);
}

std::string entryName(const BagEntry& e) {
    if (e.state == BagEntryState::Record) return "record " + hex(e.key);
    return "free extent (" + entryPlace(e) + ")";
}

std::string areaName(const Area& a, const BagStore& store) {
    if (a.entry == kBlockArea) return "index block " + std::to_string(a.block);
    return entryName(store.entries[a.entry]);
}

bool byBegin(const Area& a, const Area& b) {
    return a.begin < b.begin;
}

// A bag lays most records out in the order of the chain, in a few ascending runs (new records
// after the old ones): the runs are merged, pairwise, unless there are many of them.
void sortByBegin(std::vector<Area>& areas) {
    std::vector<std::size_t> runs = {0};  // where each ascending run starts
    for (std::size_t i = 1; i < areas.size(); ++i)
        if (byBegin(areas[i], areas[i - 1])) runs.push_back(i);
    if (runs.size() > 64) {
        std::sort(areas.begin(), areas.end(), byBegin);
        return;
    }
    runs.push_back(areas.size());
    while (runs.size() > 2) {
        std::vector<std::size_t> merged = {0};
        for (std::size_t r = 0; r + 2 < runs.size(); r += 2) {
            const auto at = [&](std::size_t k) {
                return areas.begin() + static_cast<std::ptrdiff_t>(runs[k]);
            };
            std::inplace_merge(at(r), at(r + 1), at(r + 2), byBegin);
            merged.push_back(runs[r + 2]);
        }
        if (runs.size() % 2 == 0) merged.push_back(runs.back());  // an odd run left over
        runs = std::move(merged);
    }
}

std::string unreadable(std::uint64_t begin, std::uint64_t end) {
    return "the bytes " + range(begin, end) + " of the file cannot be read";
}

// Entry `slot` of the index block `number` whose bytes are at `block`.
BagEntry readEntry(const unsigned char* block, std::uint32_t number, std::uint32_t slot) {
    BagEntry e;
    e.block = number;
    e.slot = slot;
    const unsigned char* entry = block + bagformat::kEntries + bagformat::kEntrySize * slot;
    e.key = le::get32(entry, bagformat::kEntryKey);
    e.offset = le::get32(entry, bagformat::kEntryOffset);
    e.length = le::get32(entry, bagformat::kEntryLength);
    if (e.offset == 0) {
        e.state =
            (e.key == kNoKey && e.length == 0) ? BagEntryState::EmptySlot : BagEntryState::Invalid;
    } else {
        e.state = e.key == kNoKey ? BagEntryState::FreeExtent : BagEntryState::Record;
    }
    return e;
}

}  // namespace

void decodeStore(const std::vector<unsigned char>& bytes, const BagReadOptions& options,
                 BagStore& store, std::vector<std::string>& problems) {
    BagBytesInMemory whole(bytes);
    decodeStore(whole, options, store, problems);
}

void decodeStore(BagBytes& bytes, const BagReadOptions& options, BagStore& store,
                 std::vector<std::string>& problems) {
    decodeStore(bytes, options, nullptr, store, problems);
}

void decodeStore(BagBytes& bytes, const BagReadOptions& options,
                 const std::set<std::uint32_t>* groups, BagStore& store,
                 std::vector<std::string>& problems) {
    const std::uint64_t size = bytes.size();
    store.fileSize = size;
    const std::uint64_t h = options.headerOffset;
    if (h + bagformat::kHeaderSize > size) {
        problems.push_back("the file (" + std::to_string(size) +
                           " bytes) is shorter than its 16-byte header at offset " +
                           std::to_string(h));
        return;
    }
    const unsigned char* header = bytes.at(h, bagformat::kHeaderSize);
    if (!header) {
        problems.push_back(unreadable(h, h + bagformat::kHeaderSize));
        return;
    }
    store.headerRead = true;
    store.signature = le::get32(header, bagformat::kSignature);
    store.magic = le::get32(header, bagformat::kMagicOffset);
    store.entriesPerBlock = le::get32(header, bagformat::kEntriesPerBlock);
    store.firstIndexBlock = le::get32(header, bagformat::kFirstIndexBlock);
    if (store.magic != bagformat::kMagic) {
        problems.push_back("the magic number is " + hex(store.magic) + ", not " +
                           hex(bagformat::kMagic) + ": this is not a bag file");
        return;
    }
    if (store.signature != options.signature) {
        problems.push_back("the signature is " + hex(store.signature) + ", not " +
                           hex(options.signature));
        return;
    }
    const std::uint32_t n = store.entriesPerBlock;
    if (n == 0 || n > kMaxEntriesPerBlock) {
        problems.push_back("the header declares " + std::to_string(n) +
                           " entries per index block (1 to " + std::to_string(kMaxEntriesPerBlock) +
                           " are possible)");
        return;
    }
    if (store.firstIndexBlock != h + bagformat::kHeaderSize) {
        problems.push_back(
            "the first index block is at offset " + std::to_string(store.firstIndexBlock) +
            ", not right after the header (" + std::to_string(h + bagformat::kHeaderSize) + ")");
        return;
    }
    const std::uint64_t blockLength = bagformat::indexBlockLength(n);
    const std::uint64_t firstEnd = store.firstIndexBlock + blockLength;
    if (firstEnd > size) {
        problems.push_back("the first index block " + range(store.firstIndexBlock, firstEnd) +
                           " does not fit into the file (" + std::to_string(size) + " bytes)");
        return;
    }

    // The blocks of the chain as far as each lies after the one before (a bag appends its
    // blocks; such a run cannot loop), which the walk below reads: the list of entries is
    // made once, at their size.
    std::size_t chained = 0;
    for (std::uint64_t at = store.firstIndexBlock;;) {
        const unsigned char* block = bytes.at(at, 4);
        if (!block) break;
        ++chained;
        const std::uint64_t next = le::get32(block, bagformat::kNextBlock);
        if (next <= at || next < firstEnd || next + blockLength > size) break;
        at = next;
    }
    store.blockOffsets.reserve(chained);
    if (!groups) store.entries.reserve(chained * n);

    // A data area lies where an area may (the others are named above).
    const auto placed = [&](const BagEntry& e) {
        const std::uint64_t end = static_cast<std::uint64_t>(e.offset) + e.length;
        return e.state != BagEntryState::EmptySlot && e.state != BagEntryState::Invalid &&
               e.length != 0 && e.offset >= firstEnd && end <= size;
    };
    // A bag lays its records out in the order of the chain in a few ascending runs (new
    // records after the old ones): the areas are then compared as they come, the runs and the
    // blocks merged by where they begin, with no list of every area. With many runs they are
    // listed and sorted first. Keys that ascend along the chain (as a compacted bag keeps
    // them) are each held once, without a list of them. Both are seen as the chain is walked.
    std::vector<std::size_t> runs;  // the entry where each ascending run of areas starts
    std::uint64_t lastBegin = 0;
    bool ascendingKeys = true, anyKey = false;
    std::uint32_t lastKey = 0;
    std::vector<Area> blocks;  // the index blocks' after the first
    if (!groups) blocks.reserve(chained);
    // A chain whose blocks each lie after the one before cannot loop: the set of the blocks
    // seen is made only when a link leads back (from the blocks walked until then).
    std::set<std::uint32_t> visited;
    bool ascending = true;
    std::uint64_t offset = store.firstIndexBlock;
    std::uint32_t blockNumber = 0;
    for (;;) {
        store.blockOffsets.push_back(static_cast<std::uint32_t>(offset));
        const unsigned char* block = bytes.at(offset, static_cast<std::size_t>(blockLength));
        if (!block) {
            problems.push_back(unreadable(offset, offset + blockLength));
            break;
        }
        for (std::uint32_t i = 0; i < n; ++i) {
            BagEntry e = readEntry(block, blockNumber, i);
            const std::uint64_t end = static_cast<std::uint64_t>(e.offset) + e.length;
            if (e.state == BagEntryState::Invalid) {
                problems.push_back(entryPlace(e) + " (key " + hex(e.key) + ", offset 0, length " +
                                   std::to_string(e.length) +
                                   ") is neither a record, nor a free extent, nor an empty slot");
            } else if (e.state != BagEntryState::EmptySlot && e.length != 0) {
                if (e.offset < firstEnd) {
                    problems.push_back(entryName(e) + " " + range(e.offset, end) +
                                       " lies in the header or the first index block");
                } else if (end > size) {
                    problems.push_back(entryName(e) + " " + range(e.offset, end) +
                                       " reaches past the end of the file (" +
                                       std::to_string(size) + " bytes)");
                }
            }
            e.inFile = e.state == BagEntryState::Record &&
                       (e.length == 0 || (e.offset >= firstEnd && end <= size));
            if (groups && (e.state != BagEntryState::Record ||
                           (e.length != 0 && !groups->count(e.key >> 16))))
                continue;
            if (!groups) {
                if (placed(e)) {
                    if (runs.empty() || e.offset < lastBegin) runs.push_back(store.entries.size());
                    lastBegin = e.offset;
                }
                if (e.state == BagEntryState::Record) {
                    ascendingKeys = ascendingKeys && (!anyKey || e.key > lastKey);
                    anyKey = true;
                    lastKey = e.key;
                }
            }
            store.entries.push_back(e);
        }
        const std::uint32_t next = le::get32(block, bagformat::kNextBlock);
        if (next == 0) {
            store.chainComplete = true;
            break;
        }
        const std::uint64_t nextEnd = next + blockLength;
        // The block's name, made only for a problem.
        const auto from = [&] {
            return "index block " + std::to_string(blockNumber) + " (at " + std::to_string(offset) +
                   ")";
        };
        if (next < firstEnd) {
            problems.push_back(from() + " links to offset " + std::to_string(next) +
                               ", inside the header or the first index block");
            break;
        }
        if (nextEnd > size) {
            problems.push_back(from() + " links to a block " + range(next, nextEnd) +
                               " that reaches past the end of the file (" + std::to_string(size) +
                               " bytes)");
            break;
        }
        if (ascending && next <= offset) {
            ascending = false;
            visited.insert(store.blockOffsets.begin(), store.blockOffsets.end());
        }
        if (!ascending && !visited.insert(next).second) {
            problems.push_back(from() + " links back to the block at " + std::to_string(next) +
                               ": the index chain loops");
            break;
        }
        if (!groups) blocks.push_back({next, nextEnd, kBlockArea, blockNumber + 1});
        offset = next;
        ++blockNumber;
    }

    if (groups) return;  // only the walk: no verdict on the areas and keys of the rest
    const bool merged = runs.size() <= 64;
    std::vector<Area> areas;
    if (!merged) {
        areas.reserve(store.entries.size());
        for (std::size_t i = 0; i < store.entries.size(); ++i) {
            const BagEntry& e = store.entries[i];
            if (placed(e))
                areas.push_back({e.offset, static_cast<std::uint64_t>(e.offset) + e.length,
                                 static_cast<std::uint32_t>(i), 0});
        }
        sortByBegin(areas);
    }
    sortByBegin(blocks);
    // One cursor for each run: its next area, found by passing over the entries that hold none.
    struct Cursor {
        std::size_t next, end;
        Area head;
        bool any;
    };
    const auto advance = [&](Cursor& c) {
        for (c.any = false; c.next < c.end; ++c.next) {
            const BagEntry& e = store.entries[c.next];
            if (!placed(e)) continue;
            c.head = {e.offset, static_cast<std::uint64_t>(e.offset) + e.length,
                      static_cast<std::uint32_t>(c.next), 0};
            c.any = true;
            ++c.next;
            return;
        }
    };
    std::vector<Cursor> cursors;
    if (merged) {
        for (std::size_t r = 0; r < runs.size(); ++r) {
            cursors.push_back(
                {runs[r], r + 1 < runs.size() ? runs[r + 1] : store.entries.size(), Area{}, false});
            advance(cursors.back());
        }
    }
    // The areas by where they begin, as a stable sort puts them: of two that begin at the same
    // byte, the record of the earlier entry first, and a record before a block.
    std::size_t nextArea = 0, nextBlock = 0;
    const auto nextRecordArea = [&](Area& a) {
        if (!merged) {
            if (nextArea == areas.size()) return false;
            a = areas[nextArea++];
            return true;
        }
        Cursor* best = nullptr;
        for (Cursor& c : cursors)
            if (c.any && (!best || c.head.begin < best->head.begin)) best = &c;
        if (!best) return false;
        a = best->head;
        advance(*best);
        return true;
    };
    Area record{}, reach{}, current{};
    bool haveRecord = nextRecordArea(record), first = true;
    std::uint64_t covered = firstEnd;  // how far the areas so far hold the file without a gap
    for (;;) {
        const bool haveBlock = nextBlock < blocks.size();
        if (haveRecord && (!haveBlock || !byBegin(blocks[nextBlock], record))) {
            current = record;
            haveRecord = nextRecordArea(record);
        } else if (haveBlock) {
            current = blocks[nextBlock++];
        } else {
            break;
        }
        if (current.begin > covered)
            store.widestGap = std::max(store.widestGap, current.begin - covered);
        covered = std::max(covered, current.end);
        // Each area against the one reaching furthest before it.
        if (first) {
            reach = current;
            first = false;
            continue;
        }
        if (current.begin < reach.end)
            problems.push_back(areaName(current, store) + " " + range(current.begin, current.end) +
                               " overlaps " + areaName(reach, store) + " " +
                               range(reach.begin, reach.end));
        if (current.end > reach.end) reach = current;
    }
    if (size > covered) store.widestGap = std::max(store.widestGap, size - covered);
    store.widestGapKnown = true;
    // Keys held twice, named in the order of their second holder.
    if (ascendingKeys) return;
    std::vector<std::uint32_t> keys;
    for (const BagEntry& e : store.entries)
        if (e.state == BagEntryState::Record) keys.push_back(e.key);
    std::sort(keys.begin(), keys.end());
    std::map<std::uint32_t, int> twice;
    for (std::size_t i = 1; i < keys.size(); ++i)
        if (keys[i] == keys[i - 1]) twice[keys[i]] = 0;
    for (const BagEntry& e : store.entries)
        if (e.state == BagEntryState::Record && twice.count(e.key) && ++twice[e.key] == 2)
            problems.push_back("key " + hex(e.key) + " is held by more than one record");
}

bool decodeOrdinaryStore(BagBytes& bytes, const BagReadOptions& options,
                         const std::set<std::uint32_t>& groups,
                         const std::function<void(const BagEntry&)>& eachRecord, BagStore& store) {
    const std::uint64_t size = bytes.size();
    store.fileSize = size;
    const std::uint64_t h = options.headerOffset;
    if (h + bagformat::kHeaderSize > size) return false;
    const unsigned char* header = bytes.at(h, bagformat::kHeaderSize);
    if (!header) return false;
    store.headerRead = true;
    store.signature = le::get32(header, bagformat::kSignature);
    store.magic = le::get32(header, bagformat::kMagicOffset);
    store.entriesPerBlock = le::get32(header, bagformat::kEntriesPerBlock);
    store.firstIndexBlock = le::get32(header, bagformat::kFirstIndexBlock);
    const std::uint32_t n = store.entriesPerBlock;
    if (store.magic != bagformat::kMagic || store.signature != options.signature || n == 0 ||
        n > kMaxEntriesPerBlock || store.firstIndexBlock != h + bagformat::kHeaderSize)
        return false;
    const std::uint64_t blockLength = bagformat::indexBlockLength(n);
    const std::uint64_t firstEnd = store.firstIndexBlock + blockLength;
    if (firstEnd > size) return false;

    // The chain, each block after the one before, to a block whose next is 0, and its entries:
    // their states, places and keys checked, the records counted, the run's groups' kept, and
    // where each ascending run of areas begins (an area is an entry's bytes, length not 0).
    struct Run {
        std::uint64_t entry;  // the chain's entry number (block × n + slot) of its first area
        std::uint64_t areas;
    };
    std::vector<Run> runs;
    std::uint64_t lastBegin = 0;
    bool anyKey = false;
    std::uint32_t lastKey = 0;
    for (std::uint64_t at = store.firstIndexBlock;;) {
        const unsigned char* block = bytes.at(at, static_cast<std::size_t>(blockLength));
        if (!block) return false;
        const auto b = static_cast<std::uint32_t>(store.blockOffsets.size());
        store.blockOffsets.push_back(static_cast<std::uint32_t>(at));
        for (std::uint32_t i = 0; i < n; ++i) {
            BagEntry e = readEntry(block, b, i);
            if (e.state == BagEntryState::Invalid) return false;
            if (e.state == BagEntryState::EmptySlot) continue;
            const std::uint64_t end = static_cast<std::uint64_t>(e.offset) + e.length;
            if (e.length != 0) {
                if (e.offset < firstEnd || end > size) return false;
                if (runs.empty() || e.offset < lastBegin) {
                    if (runs.size() == 64) return false;  // laid out in many pieces
                    runs.push_back({static_cast<std::uint64_t>(b) * n + i, 0});
                }
                ++runs.back().areas;
                lastBegin = e.offset;
            }
            if (e.state != BagEntryState::Record) continue;
            if (anyKey && e.key <= lastKey) return false;
            anyKey = true;
            lastKey = e.key;
            e.inFile = true;
            eachRecord(e);
            if (e.length == 0 || groups.count(e.key >> 16)) store.entries.push_back(e);
        }
        const std::uint64_t next = le::get32(block, bagformat::kNextBlock);
        if (next == 0) break;
        if (next <= at || next < firstEnd || next + blockLength > size) return false;
        at = next;
    }
    store.chainComplete = true;

    // The areas by where they begin: the longest run is read again from the blocks as it
    // comes, the few areas of the other runs are listed and sorted, the blocks after the
    // first lie in ascending order. Each area is compared with the one reaching furthest
    // before it, and the stretches between them measured (as decodeStore compares them).
    struct Span {
        std::uint64_t begin, end;
    };
    std::size_t longest = 0, others = 0;
    for (std::size_t r = 0; r < runs.size(); ++r)
        if (runs[r].areas > runs[longest].areas) longest = r;
    for (std::size_t r = 0; r < runs.size(); ++r)
        if (r != longest) others += runs[r].areas;
    if (others > 4096) return false;
    // The areas of the entries [from, to) of the chain, given to `each` in chain order.
    const auto areasOf = [&](std::uint64_t from, std::uint64_t to, const auto& each) {
        for (std::uint64_t k = from; k < to;) {
            const auto b = static_cast<std::uint32_t>(k / n);
            const unsigned char* block =
                bytes.at(store.blockOffsets[b], static_cast<std::size_t>(blockLength));
            if (!block) return false;
            for (; k < to && k / n == b; ++k) {
                const BagEntry e = readEntry(block, b, static_cast<std::uint32_t>(k % n));
                if (e.state != BagEntryState::EmptySlot && e.length != 0 &&
                    !each(Span{e.offset, static_cast<std::uint64_t>(e.offset) + e.length}))
                    return false;
            }
        }
        return true;
    };
    const std::uint64_t chainEnd = static_cast<std::uint64_t>(store.blockOffsets.size()) * n;
    const auto runEnd = [&](std::size_t r) {
        return r + 1 < runs.size() ? runs[r + 1].entry : chainEnd;
    };
    std::vector<Span> rest;
    rest.reserve(others);
    for (std::size_t r = 0; r < runs.size(); ++r)
        if (r != longest && !areasOf(runs[r].entry, runEnd(r), [&](Span a) {
                rest.push_back(a);
                return true;
            }))
            return false;
    std::sort(rest.begin(), rest.end(), [](Span a, Span b) { return a.begin < b.begin; });

    std::uint64_t covered = firstEnd, reach = 0;
    const auto area = [&](Span a) {
        if (a.begin > covered) store.widestGap = std::max(store.widestGap, a.begin - covered);
        covered = std::max(covered, a.end);
        if (a.begin < reach) return false;
        reach = std::max(reach, a.end);
        return true;
    };
    std::size_t nextBlock = 1, nextRest = 0;  // the first block lies before every area
    // Every block and listed area that begins before `begin`, in order.
    const auto before = [&](std::uint64_t begin) {
        for (;;) {
            const bool block =
                nextBlock < store.blockOffsets.size() && store.blockOffsets[nextBlock] < begin;
            const bool listed = nextRest < rest.size() && rest[nextRest].begin < begin;
            if (!block && !listed) return true;
            Span a{};
            if (listed && (!block || rest[nextRest].begin <= store.blockOffsets[nextBlock])) {
                a = rest[nextRest++];
            } else {
                a = {store.blockOffsets[nextBlock], store.blockOffsets[nextBlock] + blockLength};
                ++nextBlock;
            }
            if (!area(a)) return false;
        }
    };
    if (!runs.empty() && !areasOf(runs[longest].entry, runEnd(longest),
                                  [&](Span a) { return before(a.begin) && area(a); }))
        return false;
    if (!before(size + 1)) return false;
    if (size > covered) store.widestGap = std::max(store.widestGap, size - covered);
    store.widestGapKnown = true;
    return store.widestGap < blockLength;
}

}  // namespace host
