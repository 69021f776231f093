#include "host/bag/BagStoreVerdict.h"

#include <algorithm>
#include <map>
#include <set>

#include "base/ByteOrder.h"
#include "host/bag/BagBlockSearch.h"
#include "host/bag/ByteClaims.h"
#include "host/text/ReportText.h"

namespace host {

namespace {

using bagformat::kNoKey;

struct Area {
    std::uint64_t begin, end;
};

// Some area of `areas` (sorted by where they begin, none overlapping another, so their ends
// ascend too) overlaps [begin, end): the first that ends after `begin` begins before `end`.
bool overlapsSorted(const std::vector<Area>& areas, std::uint64_t begin, std::uint64_t end) {
    auto it = std::upper_bound(areas.begin(), areas.end(), begin,
                               [](std::uint64_t at, const Area& a) { return at < a.end; });
    return it != areas.end() && it->begin < end;
}

// The file is a beginning, shorter than a whole one, of the bytes a new bag gets (the header
// and a first block of empty slots, with the system's 20 entries per block): its creation
// stopped, it holds no record, and the library makes it anew.
bool isInterruptedCreation(BagBytes& bytes, const BagReadOptions& o) {
    const std::uint32_t n = bagformat::kSystemEntriesPerBlock;
    const std::uint64_t fresh =
        o.headerOffset + bagformat::kHeaderSize + bagformat::indexBlockLength(n);
    if (bytes.size() >= fresh) return false;
    std::vector<unsigned char> expected(fresh, 0);
    unsigned char* h = expected.data() + o.headerOffset;
    le::put32(h, bagformat::kSignature, o.signature);
    le::put32(h, bagformat::kMagicOffset, bagformat::kMagic);
    le::put32(h, bagformat::kEntriesPerBlock, n);
    le::put32(h, bagformat::kFirstIndexBlock, o.headerOffset + bagformat::kHeaderSize);
    for (std::uint32_t i = 0; i < n; ++i)
        le::put32(h, bagformat::kHeaderSize + bagformat::kEntries + bagformat::kEntrySize * i,
                  kNoKey);
    if (bytes.size() == 0) return true;
    const unsigned char* all = bytes.at(0, static_cast<std::size_t>(bytes.size()));
    return all && std::equal(all, all + bytes.size(), expected.begin());
}

// The library's open mends the store: the chain is whole, every entry is in one of the three
// states, records that share a key agree in place and length (twins), the records and blocks
// lie apart inside the file, and something is to be mended (a twin, or a free extent that
// does not fit among the rest and is given up as unused space).
bool mendedAtOpen(const BagStore& s, std::uint64_t size, const BagReadOptions& o) {
    const std::uint32_t n = s.entriesPerBlock;
    if (!s.headerRead || s.magic != bagformat::kMagic || s.signature != o.signature || n == 0 ||
        n > bagformat::kMaxEntriesPerBlock ||
        s.firstIndexBlock != o.headerOffset + bagformat::kHeaderSize || !s.chainComplete)
        return false;
    const std::uint64_t blockLength = bagformat::indexBlockLength(n);
    const std::uint64_t firstEnd = s.firstIndexBlock + blockLength;
    if (firstEnd > size) return false;
    bool mends = false;
    std::vector<Area> fixed;
    for (std::size_t b = 1; b < s.blockOffsets.size(); ++b)
        fixed.push_back({s.blockOffsets[b], s.blockOffsets[b] + blockLength});
    std::map<std::uint32_t, std::pair<std::uint32_t, std::uint32_t>> records;
    for (const BagEntry& e : s.entries) {
        if (e.state == BagEntryState::Invalid) return false;
        if (e.state != BagEntryState::Record) continue;
        auto [it, fresh] = records.insert({e.key, {e.offset, e.length}});
        if (!fresh) {
            if (it->second != std::make_pair(e.offset, e.length)) return false;
            mends = true;
            continue;
        }
        if (e.length == 0) continue;
        const std::uint64_t end = static_cast<std::uint64_t>(e.offset) + e.length;
        if (e.offset < firstEnd || end > size) return false;
        fixed.push_back({e.offset, end});
    }
    std::sort(fixed.begin(), fixed.end(),
              [](const Area& a, const Area& b) { return a.begin < b.begin; });
    for (std::size_t i = 1; i < fixed.size(); ++i)
        if (fixed[i].begin < fixed[i - 1].end) return false;
    // The free extents kept so far, in chain order, as one set of claimed bytes: each extent is
    // looked up in it and in the sorted areas above, never compared with every other.
    ByteClaims kept;
    for (const BagEntry& e : s.entries) {
        if (e.state != BagEntryState::FreeExtent || e.length == 0) continue;
        const std::uint64_t end = static_cast<std::uint64_t>(e.offset) + e.length;
        if (e.offset >= firstEnd && end <= size && !overlapsSorted(fixed, e.offset, end) &&
            kept.free(e.offset, e.length))
            kept.claim(e.offset, e.length);
        else
            mends = true;
    }
    return mends;
}

// Some stretch of [from, size) that `claims` leaves free holds `blockLength` bytes: the only
// places findUnlinkedBlocks looks at.
bool roomForBlock(const ByteClaims& claims, std::uint64_t from, std::uint64_t size,
                  std::uint64_t blockLength) {
    for (std::uint64_t at = claims.nextFree(from); at + blockLength <= size;) {
        const std::uint64_t gapEnd = claims.nextUsed(at, size);
        if (at + blockLength <= gapEnd) return true;
        if (gapEnd >= size) return false;
        at = claims.nextFree(gapEnd);
    }
    return false;
}

}  // namespace

const char* storeVerdictWord(StoreVerdict verdict) {
    switch (verdict) {
        case StoreVerdict::Sound:
            return "sound";
        case StoreVerdict::MendedAtOpen:
            return "mended at open";
        case StoreVerdict::Unlinked:
            return "unlinked";
        case StoreVerdict::Refused:
            return "refused";
    }
    return "refused";
}

StoreVerdict judgeStore(const std::vector<unsigned char>& bytes, const BagStore& store,
                        const std::vector<std::string>& problems, const BagReadOptions& options,
                        std::vector<std::string>& findings, std::vector<std::string>& notes) {
    BagBytesInMemory whole(bytes);
    return judgeStore(whole, store, problems, options, findings, notes);
}

StoreVerdict judgeStore(BagBytes& bytes, const BagStore& store,
                        const std::vector<std::string>& problems, const BagReadOptions& options,
                        std::vector<std::string>& findings, std::vector<std::string>& notes) {
    const std::uint64_t size = bytes.size();
    if (isInterruptedCreation(bytes, options)) {
        findings.push_back("the file is the first " + std::to_string(size) +
                           " bytes of a new bag whose creation stopped; it holds no record, and "
                           "the library makes it anew when it next opens it");
        return StoreVerdict::MendedAtOpen;
    }
    if (!problems.empty()) {
        const bool mended = mendedAtOpen(store, size, options);
        for (const std::string& p : problems)
            findings.push_back(mended ? p + " (a trace of a compaction cut short, which the "
                                            "library mends when it next opens the bag)"
                                      : p);
        return mended ? StoreVerdict::MendedAtOpen : StoreVerdict::Refused;
    }
    // A sound chain: is any block with records left outside it?
    const std::uint32_t n = store.entriesPerBlock;
    const std::uint64_t blockLength = bagformat::indexBlockLength(n);
    const std::uint64_t firstEnd = store.firstIndexBlock + blockLength;
    // No stretch that nothing holds is long enough for a block (the usual case, known from
    // the store's check of its areas): no block can lie outside the chain, and no set of the
    // claimed bytes is made.
    if (store.widestGapKnown && store.widestGap < blockLength) return StoreVerdict::Sound;
    ByteClaims claims;
    claims.claim(0, firstEnd);
    for (std::uint32_t b : store.blockOffsets) claims.claim(b, blockLength);
    for (const BagEntry& e : store.entries)
        if (e.state != BagEntryState::EmptySlot) claims.claim(e.offset, e.length);
    // A block can lie only in a stretch that nothing claims and that is long enough for one;
    // a bag without such a stretch (the usual case) needs no set of its keys, which would
    // cost a node for every record another program keeps in the bag.
    std::vector<IndexBlockView> unlinked;
    if (roomForBlock(claims, firstEnd, size, blockLength)) {
        std::set<std::uint32_t> keys;
        for (const BagEntry& e : store.entries)
            if (e.state == BagEntryState::Record) keys.insert(e.key);
        unlinked = findUnlinkedBlocks(bytes, n, firstEnd, claims, keys);
    }
    bool cutOff = false;
    for (const IndexBlockView& v : unlinked) {
        std::size_t records = 0, empty = 0;
        for (const BagEntry& e : v.entries) {
            records += e.state == BagEntryState::Record;
            empty += e.state == BagEntryState::EmptySlot;
        }
        const std::string what = "an index block at offset " + std::to_string(v.offset) +
                                 " holds " + std::to_string(records) + " record" +
                                 (records == 1 ? "" : "s") + " that no block of the chain links to";
        // A new block is written, with the one entry of the record that needed it, before
        // the link to it: a write that stopped in between leaves just this, and the record
        // it was writing, which the library then never wrote.
        if (records == 1 && empty + 1 == n && v.next == 0) {
            notes.push_back(what +
                            ": the record a write was adding when it stopped before its "
                            "link; the library does not see it");
            continue;
        }
        // Space a stopped write left unnamed keeps whatever it held, an index block's old
        // bytes among them: with entries in no state, or a next field that leads nowhere,
        // it is not a block that a damaged link cut off.
        if (!v.damaged.empty() || (v.next != 0 && v.next + blockLength > bytes.size())) {
            notes.push_back(what +
                            ": old bytes of an index block in space no entry names, "
                            "with entries or a link no block of the library holds");
            continue;
        }
        cutOff = true;
        findings.push_back(what + ": the library does not see them (a damaged link)");
    }
    return cutOff ? StoreVerdict::Unlinked : StoreVerdict::Sound;
}

}  // namespace host
