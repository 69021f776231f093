#include "host/bag/BagBlockSearch.h"

#include <algorithm>
#include <tuple>

#include "base/ByteOrder.h"
#include "host/bag/BagDmiRows.h"

namespace host {

namespace {

using bagformat::kEntrySize;
using bagformat::kNoKey;

// Entry `e` as read at its place; true when it is in one of the three states and its area
// may lie where it says (inside the file, after the first block, clear of its own block).
bool placeable(const BagEntry& e, std::uint64_t size, std::uint64_t firstEnd, std::uint64_t blockAt,
               std::uint64_t blockLength) {
    if (e.offset == 0) return e.key == kNoKey && e.length == 0;
    if (e.length == 0) return true;
    const std::uint64_t end = static_cast<std::uint64_t>(e.offset) + e.length;
    if (e.offset < firstEnd || end > size) return false;
    return end <= blockAt || e.offset >= blockAt + blockLength;
}

BagEntry entryAt(const unsigned char* block, std::uint32_t i) {
    BagEntry e;
    e.slot = i;
    const unsigned char* p = block + bagformat::kEntries + kEntrySize * i;
    e.key = le::get32(p, bagformat::kEntryKey);
    e.offset = le::get32(p, bagformat::kEntryOffset);
    e.length = le::get32(p, bagformat::kEntryLength);
    if (e.offset == 0)
        e.state = BagEntryState::EmptySlot;
    else
        e.state = e.key == kNoKey ? BagEntryState::FreeExtent : BagEntryState::Record;
    return e;
}

}  // namespace

std::size_t tolerated(std::uint32_t n) {
    return std::max<std::size_t>(1, n / 8);
}

namespace {

// The record of entry `e` (inside the file) is a well-formed DMI record of its key.
bool isDmiRecordAt(BagBytes& bytes, const BagEntry& e) {
    const unsigned char* p = bytes.at(e.offset, e.length);
    return p && isDmiRecordOf(p, e.length, e.key);
}

struct Candidate {
    IndexBlockView view;
    std::size_t evidenced = 0;  // records that are DMI records of their keys
    std::size_t records = 0;
};

// The block at `at` passes the test of the header comment against `claims` and `keys`.
bool passes(BagBytes& bytes, const IndexBlockView& v, std::uint64_t blockLength,
            std::uint64_t firstEnd, const ByteClaims& claims, const std::set<std::uint32_t>& keys) {
    const std::uint64_t size = bytes.size();
    if (!claims.free(v.offset, blockLength)) return false;
    // A few damaged entries, or a damaged next field, only beside a record that proves itself.
    bool evidenced = false;
    for (const BagEntry& e : v.entries)
        evidenced = evidenced ||
                    (e.state == BagEntryState::Record && e.length != 0 && isDmiRecordAt(bytes, e));
    const std::uint32_t n = static_cast<std::uint32_t>(v.entries.size() + v.damaged.size());
    if (!v.damaged.empty() && (!evidenced || v.damaged.size() > tolerated(n))) return false;
    if (!evidenced && v.next != 0 &&
        (v.next < firstEnd || v.next + blockLength > size || v.next == v.offset))
        return false;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> areas;
    std::set<std::uint32_t> own;
    bool holdsRecord = false;
    for (const BagEntry& e : v.entries) {
        if (e.state == BagEntryState::EmptySlot) continue;
        if (e.state == BagEntryState::Record) {
            if (keys.count(e.key) || !own.insert(e.key).second) return false;
            holdsRecord = holdsRecord || e.length != 0;
        }
        if (e.length == 0) continue;
        if (!claims.free(e.offset, e.length)) return false;
        areas.emplace_back(e.offset, static_cast<std::uint64_t>(e.offset) + e.length);
    }
    std::sort(areas.begin(), areas.end());
    for (std::size_t i = 1; i < areas.size(); ++i)
        if (areas[i].first < areas[i - 1].second) return false;
    return holdsRecord;
}

}  // namespace

IndexBlockView readIndexBlock(const std::vector<unsigned char>& bytes, std::uint64_t at,
                              std::uint32_t n, std::uint64_t firstEnd) {
    BagBytesInMemory whole(bytes);
    return readIndexBlock(whole, at, n, firstEnd);
}

IndexBlockView readIndexBlock(BagBytes& bytes, std::uint64_t at, std::uint32_t n,
                              std::uint64_t firstEnd) {
    IndexBlockView v;
    v.offset = at;
    const std::uint64_t blockLength = bagformat::indexBlockLength(n);
    const unsigned char* block = bytes.at(at, static_cast<std::size_t>(blockLength));
    if (!block) return v;
    v.next = le::get32(block, bagformat::kNextBlock);
    for (std::uint32_t i = 0; i < n; ++i) {
        BagEntry e = entryAt(block, i);
        e.inFile = e.state == BagEntryState::Record;
        if (placeable(e, bytes.size(), firstEnd, at, blockLength))
            v.entries.push_back(e);
        else
            v.damaged.push_back(e);
    }
    return v;
}

std::vector<IndexBlockView> findUnlinkedBlocks(const std::vector<unsigned char>& bytes,
                                               std::uint32_t n, std::uint64_t firstEnd,
                                               ByteClaims& claims, std::set<std::uint32_t>& keys) {
    BagBytesInMemory whole(bytes);
    return findUnlinkedBlocks(whole, n, firstEnd, claims, keys);
}

std::vector<IndexBlockView> findUnlinkedBlocks(BagBytes& bytes, std::uint32_t n,
                                               std::uint64_t firstEnd, ByteClaims& claims,
                                               std::set<std::uint32_t>& keys) {
    const std::uint64_t size = bytes.size();
    const std::uint64_t blockLength = bagformat::indexBlockLength(n);
    std::vector<Candidate> candidates;
    for (std::uint64_t at = claims.nextFree(firstEnd); at + blockLength <= size;) {
        const std::uint64_t gapEnd = claims.nextUsed(at, size);
        for (std::uint64_t p = at; p + blockLength <= gapEnd; ++p) {
            // Most places fail at their first entry: look at the entries one by one first.
            const unsigned char* block = bytes.at(p, static_cast<std::size_t>(blockLength));
            if (!block) break;
            std::size_t damaged = 0;
            const std::size_t allowed = tolerated(n);
            for (std::uint32_t i = 0; i < n && damaged <= allowed; ++i)
                damaged += !placeable(entryAt(block, i), size, firstEnd, p, blockLength);
            if (damaged > allowed) continue;
            IndexBlockView v = readIndexBlock(bytes, p, n, firstEnd);
            if (!passes(bytes, v, blockLength, firstEnd, claims, keys)) continue;
            Candidate c{std::move(v)};
            for (const BagEntry& e : c.view.entries) {
                if (e.state != BagEntryState::Record) continue;
                ++c.records;
                if (e.length != 0 && isDmiRecordAt(bytes, e)) ++c.evidenced;
            }
            candidates.push_back(std::move(c));
        }
        if (gapEnd >= size) break;
        at = claims.nextFree(gapEnd);
    }
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate& a, const Candidate& b) {
                         return std::tie(b.evidenced, b.records) < std::tie(a.evidenced, a.records);
                     });
    std::vector<IndexBlockView> taken;
    for (Candidate& c : candidates) {
        if (!passes(bytes, c.view, blockLength, firstEnd, claims, keys)) continue;
        claims.claim(c.view.offset, blockLength);
        for (const BagEntry& e : c.view.entries) {
            if (e.state == BagEntryState::Record) keys.insert(e.key);
            if (e.state != BagEntryState::EmptySlot) claims.claim(e.offset, e.length);
        }
        taken.push_back(std::move(c.view));
    }
    std::sort(taken.begin(), taken.end(),
              [](const IndexBlockView& a, const IndexBlockView& b) { return a.offset < b.offset; });
    return taken;
}

}  // namespace host
