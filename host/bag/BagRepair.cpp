#include "host/bag/BagRepair.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <system_error>

#include "base/ByteOrder.h"
#include "contracts/BagFileFormat.h"
#include "contracts/DmiRecords.h"
#include "host/bag/BagBlockSearch.h"
#include "host/bag/BagDmiRows.h"
#include "host/bag/BagReader.h"
#include "host/bag/ByteClaims.h"
#include "host/bag/DmiBagCommands.h"
#include "host/run/HostRun.h"
#include "host/system/NewFileLike.h"
#include "host/text/ReportText.h"

namespace host {

namespace {

using bagformat::kHeaderSize;
using bagformat::kMaxEntriesPerBlock;
using bagformat::kNoKey;

bool isIndexKey(std::uint32_t key) {
    return (key & 0xFFFFu) == dmirecord::kIndexRow;
}

std::string describeKey(std::uint32_t key) {
    const std::uint32_t group = key >> 16, row = key & 0xFFFFu;
    char text[96];
    if (row == 0xFFFFu)
        std::snprintf(text, sizeof text, "the row index of group %u (key 0x%08X)", group, key);
    else
        std::snprintf(text, sizeof text, "group %u row %u (key 0x%08X)", group, row, key);
    return text;
}

// The length that the DMI record of `key` at `at` gives itself, or 0 when none is there.
std::uint32_t ownLength(const std::vector<unsigned char>& bytes, std::uint64_t at,
                        std::uint32_t key) {
    if (!isIndexKey(key)) return dmiRowLengthAt(bytes, at, key);
    if (at + dmirecord::kIndexHeaderSize > bytes.size()) return 0;
    const std::uint64_t length =
        dmirecord::kIndexHeaderSize + std::uint64_t{dmirecord::kNodeSize} *
                                          le::get32(bytes.data() + at, dmirecord::kIndexNumRows);
    if (at + length > bytes.size()) return 0;
    return isDmiRecordOf(bytes.data() + at, static_cast<std::uint32_t>(length), key)
               ? static_cast<std::uint32_t>(length)
               : 0;
}

// How many entries of the block at 16 are damaged under N entries per block; none when
// such a block does not fit into the file.
std::optional<std::size_t> damagedInFirst(const std::vector<unsigned char>& bytes,
                                          std::uint32_t n) {
    const std::uint64_t firstEnd = kHeaderSize + bagformat::indexBlockLength(n);
    if (n == 0 || n > kMaxEntriesPerBlock || firstEnd > bytes.size()) return std::nullopt;
    return readIndexBlock(bytes, kHeaderSize, n, firstEnd).damaged.size();
}

struct Candidate {
    std::uint32_t key = 0;
    std::uint32_t entryKey = 0;
    std::uint64_t offset = 0;
    std::uint32_t length = 0;
    std::string where;
    std::string how = "as indexed";
    // 0 a DMI record of its key, 1 of the key its bytes carry; from 2 on, the fewer of its
    // ends lie where other areas end or begin (as the store places data), the higher; a free
    // extent right after a record of the same placing.
    int rank = 2;
    bool freeExtent = false;
};

// The entries per index block: the header's, where the first block agrees; else the
// system's 20, where that block agrees; else the largest count under which the first block
// is wholly sound and names a record. 0 when none fits.
std::uint32_t chooseEntriesPerBlock(const std::vector<unsigned char>& bytes, std::uint32_t declared,
                                    bool headerIntact) {
    const std::uint32_t system = bagformat::kSystemEntriesPerBlock;
    const auto byHeader = damagedInFirst(bytes, declared);
    const auto bySystem = declared == system ? byHeader : damagedInFirst(bytes, system);
    // The header's count, unless the system's fits the first block clearly better (a
    // damaged count).
    if (byHeader && (!bySystem || *byHeader <= *bySystem) &&
        (headerIntact || *byHeader <= tolerated(declared)))
        return declared;
    if (bySystem && (headerIntact || *bySystem <= tolerated(system))) return system;
    const std::uint64_t fits = bytes.size() < kHeaderSize + 4
                                   ? 0
                                   : (bytes.size() - kHeaderSize - 4) / bagformat::kEntrySize;
    // The entries are read one after another and the search stops at the first that cannot
    // be one: a count above that is no block's (the block would hold that entry).
    std::uint64_t upTo = std::min<std::uint64_t>(fits, kMaxEntriesPerBlock);
    for (std::uint64_t i = 0; i < upTo; ++i) {
        const unsigned char* e =
            bytes.data() + kHeaderSize + bagformat::kEntries + bagformat::kEntrySize * i;
        const std::uint32_t key = le::get32(e, 0), offset = le::get32(e, 4),
                            length = le::get32(e, 8);
        const bool possible = offset == 0
                                  ? key == kNoKey && length == 0
                                  : static_cast<std::uint64_t>(offset) + length <= bytes.size();
        if (!possible) upTo = i;
    }
    for (std::uint64_t n = upTo; n >= 1; --n) {
        const std::uint64_t firstEnd =
            kHeaderSize + bagformat::indexBlockLength(static_cast<std::uint32_t>(n));
        const IndexBlockView v =
            readIndexBlock(bytes, kHeaderSize, static_cast<std::uint32_t>(n), firstEnd);
        if (!v.damaged.empty()) continue;
        for (const BagEntry& e : v.entries)
            if (e.state == BagEntryState::Record && e.length != 0)
                return static_cast<std::uint32_t>(n);
    }
    return 0;
}

}  // namespace

bool planRepair(const std::vector<unsigned char>& bytes, RepairPlan& plan, std::string& error) {
    plan = RepairPlan{};
    const std::uint64_t size = bytes.size();
    std::uint32_t signature = 0, magic = 0, declared = 0, first = 0;
    if (size >= kHeaderSize) {
        signature = le::get32(bytes.data(), bagformat::kSignature);
        magic = le::get32(bytes.data(), bagformat::kMagicOffset);
        declared = le::get32(bytes.data(), bagformat::kEntriesPerBlock);
        first = le::get32(bytes.data(), bagformat::kFirstIndexBlock);
    }
    {
        // The beginning of a new bag whose creation stopped: nothing to keep, a new bag.
        std::vector<unsigned char> fresh = buildBag(RepairPlan{});
        if (size < fresh.size() && std::equal(bytes.begin(), bytes.end(), fresh.begin())) {
            plan.notes.push_back("the file is the first " + std::to_string(size) +
                                 " bytes of a new bag whose creation stopped: it holds no record");
            return true;
        }
    }
    const bool signatureOurs = signature == kBagSignature;
    const bool magicOurs = magic == bagformat::kMagic;
    const std::uint32_t n =
        size >= kHeaderSize
            ? chooseEntriesPerBlock(bytes, declared,
                                    (signatureOurs || magicOurs) && first == kHeaderSize)
            : 0;
    const bool firstWhole = n != 0 && damagedInFirst(bytes, n) == std::size_t{0};
    if (n == 0 || (!signatureOurs && !magicOurs && !firstWhole)) {
        if (signatureOurs && magicOurs) {
            // A header of ours, but the file ends before its first index block: nothing in
            // it can be read, and a new, empty bag takes its place.
            plan.notes.push_back("the file (" + std::to_string(size) +
                                 " bytes) ends inside its first index block: no record in it "
                                 "can be read");
            return true;
        }
        error =
            "neither a bag header (signature and magic) nor an index block after it can be "
            "found in it: it is past repair";
        return false;
    }
    plan.entriesPerBlock = n;
    if (!signatureOurs || !magicOurs || declared != n || first != kHeaderSize)
        plan.notes.push_back("the header was damaged (signature " + hex(signature) + ", magic " +
                             hex(magic) + ", " + std::to_string(declared) +
                             " entries per block, first block at " + std::to_string(first) +
                             "): the index chain was found by its structure, " + std::to_string(n) +
                             " entries per block");

    const std::uint64_t blockLength = bagformat::indexBlockLength(n);
    const std::uint64_t firstEnd = kHeaderSize + blockLength;

    // The chain, as far as its links lead to blocks.
    ByteClaims blocks;
    blocks.claim(0, firstEnd);
    std::vector<IndexBlockView> chain;
    for (std::uint64_t at = kHeaderSize;;) {
        chain.push_back(readIndexBlock(bytes, at, n, firstEnd));
        const std::uint32_t next = chain.back().next;
        if (next == 0) break;
        const std::string from = "the link of index block " + std::to_string(chain.size() - 1) +
                                 " (at " + std::to_string(at) + ") to offset " +
                                 std::to_string(next);
        if (next < firstEnd || next + blockLength > size || !blocks.free(next, blockLength)) {
            plan.notes.push_back(from + " is damaged: it leads to no place a block can be");
            break;
        }
        // A block where the link leads: few damaged entries, or at least half of them sound,
        // or a record among them that is a well-formed DMI record of its key (a block whose
        // tail alone was damaged keeps its records).
        const IndexBlockView there = readIndexBlock(bytes, next, n, firstEnd);
        // Entries of 0 bytes prove nothing: the bytes of a block read a few bytes off its place
        // give many.
        bool evidenced = false;
        std::size_t sound = 0;
        for (const BagEntry& e : there.entries) {
            sound += e.state == BagEntryState::EmptySlot || e.length != 0;
            evidenced = evidenced || (e.state == BagEntryState::Record && e.length != 0 &&
                                      isDmiRecordOf(bytes.data() + e.offset, e.length, e.key));
        }
        if (there.damaged.size() > tolerated(n) && sound * 2 < n && !evidenced) {
            plan.notes.push_back(from + " is damaged: no index block lies there");
            break;
        }
        blocks.claim(next, blockLength);
        at = next;
    }

    // What the chain accounts for; the blocks it no longer reaches lie in the rest.
    ByteClaims accounted = blocks;
    std::set<std::uint32_t> chainKeys;
    for (const IndexBlockView& v : chain)
        for (const BagEntry& e : v.entries) {
            if (e.state == BagEntryState::Record) chainKeys.insert(e.key);
            if (e.state != BagEntryState::EmptySlot) accounted.claim(e.offset, e.length);
        }
    std::vector<IndexBlockView> found =
        findUnlinkedBlocks(bytes, n, firstEnd, accounted, chainKeys);
    for (const IndexBlockView& v : found) {
        blocks.claim(v.offset, blockLength);
        plan.notes.push_back("an index block that no link reached was found at offset " +
                             std::to_string(v.offset));
    }

    // Candidates: every entry that names a record, the chain's first, in block order.
    std::vector<Candidate> candidates;
    std::set<std::uint32_t> lookFor;  // row keys whose entry could not be kept
    std::vector<std::pair<std::uint32_t, std::string>> damagedEntries;
    std::set<std::tuple<std::uint32_t, std::uint32_t, std::uint32_t>> seen;
    std::set<std::uint64_t> ends{firstEnd}, starts{size};
    auto where = [&](const IndexBlockView& v, std::size_t b, bool inChain, const BagEntry& e) {
        return (inChain ? "index block " + std::to_string(b)
                        : std::string("the unlinked index block")) +
               " (at " + std::to_string(v.offset) + ") entry " + std::to_string(e.slot);
    };
    auto collect = [&](const std::vector<IndexBlockView>& list, bool inChain) {
        for (std::size_t b = 0; b < list.size(); ++b) {
            const IndexBlockView& v = list[b];
            ends.insert(v.offset + blockLength);
            starts.insert(v.offset);
            for (const BagEntry& e : v.damaged)
                if (e.key != kNoKey) damagedEntries.emplace_back(e.key, where(v, b, inChain, e));
            for (const BagEntry& e : v.entries) {
                if (e.state == BagEntryState::EmptySlot) continue;
                ends.insert(static_cast<std::uint64_t>(e.offset) + e.length);
                starts.insert(e.offset);
                if (!seen.insert({e.key, e.offset, e.length}).second) continue;  // a twin
                Candidate c;
                c.key = c.entryKey = e.key;
                c.offset = e.offset;
                c.length = e.length;
                c.where = where(v, b, inChain, e);
                c.freeExtent = e.state == BagEntryState::FreeExtent;
                if (c.freeExtent && c.length == 0) continue;
                candidates.push_back(c);
            }
        }
    };
    collect(chain, true);
    collect(found, false);

    // The rows that the well-formed row indexes among the candidates name: the evidence that
    // tells a damaged entry's key from a damaged tag in a row's bytes.
    std::set<std::uint32_t> named;
    for (const Candidate& c : candidates)
        if (!c.freeExtent && isIndexKey(c.key) && c.length != 0 && c.offset + c.length <= size &&
            isDmiRecordOf(bytes.data() + c.offset, c.length, c.key)) {
            // Only an index linked exactly as the library links it (a damaged node breaks
            // the links) is evidence.
            const DmiRowIndex index = readRowIndex(bytes.data() + c.offset, c.length);
            std::vector<std::pair<std::uint16_t, std::uint16_t>> tagRows;
            for (const DmiIndexNode& node : index.nodes) tagRows.emplace_back(node.tag, node.row);
            if (encodeIndex(linkIndex(tagRows)) !=
                std::vector<unsigned char>(bytes.begin() + c.offset,
                                           bytes.begin() + c.offset + c.length))
                continue;
            for (const DmiIndexNode& node : index.nodes)
                named.insert(dmirecord::rowKey(static_cast<std::uint16_t>(c.key >> 16), node.row));
        }

    std::vector<Candidate> ranked;
    auto placing = [&](const Candidate& c) {
        return 2 * (2 - static_cast<int>(ends.count(c.offset)) -
                    static_cast<int>(starts.count(c.offset + c.length))) +
               2 + (c.freeExtent ? 1 : 0);
    };
    // A free extent whose area overlaps another entry's was damaged, or the other was: it
    // protects nothing and yields to everything.
    std::set<std::size_t> overlapping;
    {
        std::vector<std::size_t> order(candidates.size());
        for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
        std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
            return candidates[a].offset < candidates[b].offset;
        });
        std::uint64_t reach = 0;
        for (std::size_t k = 0; k < order.size(); ++k) {
            const Candidate& c = candidates[order[k]];
            if (c.length == 0) continue;
            const std::uint64_t end = c.offset + c.length;
            std::size_t next = k + 1;
            while (next < order.size() && candidates[order[next]].length == 0) ++next;
            if (c.offset < reach || (next < order.size() && candidates[order[next]].offset < end))
                overlapping.insert(order[k]);
            reach = std::max(reach, end);
        }
    }
    // Row keys whose entry names bytes that are not their row: when a well-formed row of that
    // key lies elsewhere, the entry's offset or length was damaged, and the row is found
    // again there below.
    std::set<std::uint32_t> unproven;
    for (const Candidate& c : candidates)
        if (!c.freeExtent && !isIndexKey(c.key) && c.length != 0 &&
            !isDmiRecordOf(bytes.data() + c.offset, c.length, c.key))
            unproven.insert(c.key);
    std::set<std::uint32_t> rowElsewhere;
    if (!unproven.empty())
        for (std::uint64_t p = firstEnd; p + dmirecord::kRowHeaderSize <= size; ++p) {
            const std::uint32_t key = le::get32(bytes.data() + p, 0);
            if (!unproven.count(key) || !blocks.free(p, dmirecord::kRowHeaderSize)) continue;
            const std::uint32_t length = dmiRowLengthAt(bytes, p, key, true);
            if (length != 0 && blocks.free(p, length)) rowElsewhere.insert(key);
        }
    constexpr int kLast = 100;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        Candidate c = candidates[i];
        if (c.freeExtent) {
            c.rank = overlapping.count(i) ? kLast : placing(c);
            ranked.push_back(c);
            continue;
        }
        auto drop = [&](const std::string& why) {
            plan.dropped.push_back(describeKey(c.entryKey) + ", named by " + c.where + ": " + why);
            if (!isIndexKey(c.entryKey)) lookFor.insert(c.entryKey);
        };
        const std::uint32_t own = c.offset < size ? ownLength(bytes, c.offset, c.key) : 0;
        const bool areaFree = c.length != 0 && blocks.free(c.offset, c.length);
        if (areaFree && isDmiRecordOf(bytes.data() + c.offset, c.length, c.key)) {
            c.rank = 0;
        } else if (own != 0 && own != c.length && blocks.free(c.offset, own) &&
                   (own < c.length || accounted.free(c.offset + c.length, own - c.length))) {
            // The bytes give the length, and a longer one takes nothing another entry names.
            c.how = "its entry's length (" + std::to_string(c.length) +
                    ") was damaged: kept with the length its bytes give (" + std::to_string(own) +
                    ")";
            c.length = own;
            c.rank = 0;
        } else if (c.length == 0) {
            drop(
                "its entry gives it 0 bytes, which no record holds (a length of 0 cannot be told "
                "from a damaged one)");
            continue;
        } else if (!areaFree) {
            drop("its entry points into an index block");
            continue;
        } else if (c.length >= dmirecord::kRowHeaderSize) {
            const std::uint32_t carried = le::get32(bytes.data() + c.offset, dmirecord::kRowTag);
            // The bytes are the row of another key: the entry's key or the row's tag was
            // damaged. The key the bytes carry is taken where its group's index names that row
            // and no index names the entry's, or where it is of one of the library's groups
            // and the entry's is not (damage that keeps a key within those groups is rare).
            const bool evidence = (named.count(carried) && !named.count(c.key)) ||
                                  (isLibraryGroup(carried >> 16) && !isLibraryGroup(c.key >> 16));
            if (carried != c.key && !isIndexKey(carried) && evidence &&
                isDmiRecordOf(bytes.data() + c.offset, c.length, carried)) {
                c.how = "its entry's key (" + hex(c.key) +
                        ") was damaged: kept under the key its bytes carry";
                c.key = carried;
                c.rank = 1;
            }
        }
        // In the library's own groups only what the library can read is kept: the bytes of
        // an entry whose offset was damaged then never hide the row that lies beside them.
        if (c.rank >= 2 && rowElsewhere.count(c.key)) {
            drop("its bytes are not its row, and a row of its key lies elsewhere in the file");
            continue;
        }
        if (c.rank >= 2 && isLibraryGroup(c.key >> 16)) {
            drop(isIndexKey(c.key) ? "it is malformed; the library builds it anew at its next fill"
                                   : "its bytes are no row record the library can read");
            continue;
        }
        if (c.rank >= 2) c.rank = placing(c);
        ranked.push_back(c);
    }
    std::stable_sort(ranked.begin(), ranked.end(),
                     [](const Candidate& a, const Candidate& b) { return a.rank < b.rank; });

    // Records that prove themselves (DMI records of their keys) first; then records and
    // free extents by how well they sit among the other areas, so that an entry whose offset
    // or length was damaged, and that proves nothing, yields both to the intact records and
    // to the free space it now reaches into. Free space is never searched afterwards: it holds
    // the stale copies of rewritten and deleted rows.
    ByteClaims records = blocks;
    std::map<std::uint32_t, std::uint64_t> keptAt;  // key -> offset
    std::map<std::uint64_t, RepairedRecord> byPlace;
    for (const Candidate& c : ranked) {
        if (c.freeExtent) {
            if (records.free(c.offset, c.length)) records.claim(c.offset, c.length);
            continue;
        }
        std::string why;
        if (keptAt.count(c.key))
            why = "another record kept holds the key " + hex(c.key);
        else if (!records.free(c.offset, c.length))
            why = c.rank >= 2 ? "its bytes overlap a record that was kept, or free space"
                              : "its bytes overlap a record that was kept";
        if (!why.empty()) {
            plan.dropped.push_back(describeKey(c.entryKey) + ", named by " + c.where + ": " + why);
            if (!isIndexKey(c.entryKey)) lookFor.insert(c.entryKey);
            continue;
        }
        records.claim(c.offset, c.length);
        keptAt[c.key] = c.offset;
        byPlace[c.offset] =
            RepairedRecord{c.key,
                           std::vector<unsigned char>(bytes.begin() + c.offset,
                                                      bytes.begin() + c.offset + c.length),
                           c.how};
    }
    for (const Candidate& c : candidates)
        if (c.freeExtent) records.claim(c.offset, c.length);

    // Rows whose entry was lost, found again by the key they carry, in bytes nothing else
    // accounts for.
    for (const auto& [key, place] : damagedEntries)
        if (!isIndexKey(key)) lookFor.insert(key);
    // And the rows a sound index names that no entry kept gave (an entry whose key was
    // damaged named them under another).
    for (std::uint32_t key : named) lookFor.insert(key);
    for (auto it = lookFor.begin(); it != lookFor.end();)
        it = keptAt.count(*it) ? lookFor.erase(it) : std::next(it);
    if (!lookFor.empty())
        for (std::uint64_t at = records.nextFree(firstEnd); at < size;) {
            const std::uint64_t gapEnd = records.nextUsed(at, size);
            for (std::uint64_t p = at; p + dmirecord::kRowHeaderSize <= gapEnd; ++p) {
                const std::uint32_t key = le::get32(bytes.data() + p, 0);
                if (!lookFor.count(key) || keptAt.count(key)) continue;
                const std::uint32_t length = dmiRowLengthAt(bytes, p, key, true);
                if (length == 0 || p + length > gapEnd) continue;
                records.claim(p, length);
                keptAt[key] = p;
                byPlace[p] = RepairedRecord{
                    key, std::vector<unsigned char>(bytes.begin() + p, bytes.begin() + p + length),
                    "found again by its key in bytes that no entry accounts for"};
                p += length - 1;
            }
            if (gapEnd >= size) break;
            at = records.nextFree(gapEnd);
        }
    for (const auto& [key, place] : damagedEntries)
        if (!keptAt.count(key))
            plan.dropped.push_back(describeKey(key) + ", named by the damaged " + place +
                                   ": its bytes could not be found");
        else
            plan.notes.push_back("the " + place + " was damaged; " + describeKey(key) +
                                 " was kept all the same");

    // The library's own groups hold only what the library can read: rows it would ignore are
    // dropped, and each row index names exactly the rows kept, linked as the library links.
    std::set<std::uint32_t> rowsKept;
    for (auto it = byPlace.begin(); it != byPlace.end();) {
        const RepairedRecord& r = it->second;
        if (isLibraryGroup(r.key >> 16) && !isIndexKey(r.key) &&
            !isDmiRecordOf(r.bytes.data(), static_cast<std::uint32_t>(r.bytes.size()), r.key)) {
            plan.dropped.push_back(describeKey(r.key) +
                                   ": its bytes are no row record the library can read");
            it = byPlace.erase(it);
            continue;
        }
        if (!isIndexKey(r.key)) rowsKept.insert(r.key);
        ++it;
    }
    for (auto it = byPlace.begin(); it != byPlace.end();) {
        RepairedRecord& r = it->second;
        const std::uint32_t group = r.key >> 16;
        if (!isLibraryGroup(group) || !isIndexKey(r.key)) {
            ++it;
            continue;
        }
        const std::uint32_t length = static_cast<std::uint32_t>(r.bytes.size());
        if (!isDmiRecordOf(r.bytes.data(), length, r.key)) {
            plan.dropped.push_back(
                describeKey(r.key) +
                ": it is malformed; the library builds it anew at its next fill");
            it = byPlace.erase(it);
            continue;
        }
        const DmiRowIndex old = readRowIndex(r.bytes.data(), length);
        std::vector<std::pair<std::uint16_t, std::uint16_t>> tagRows;
        std::set<std::uint16_t> tags;
        std::size_t out = 0;
        for (const DmiIndexNode& node : old.nodes) {
            const bool named =
                rowsKept.count(dmirecord::rowKey(static_cast<std::uint16_t>(group), node.row)) != 0;
            const bool again = node.tag != dmirecord::kNoTag && !tags.insert(node.tag).second;
            if (!named || again) {
                ++out;
                continue;
            }
            tagRows.emplace_back(node.tag, node.row);
        }
        if (tagRows.empty()) {
            plan.dropped.push_back(describeKey(r.key) + ": it names no row the bag still holds");
            it = byPlace.erase(it);
            continue;
        }
        std::vector<unsigned char> rebuilt = encodeIndex(linkIndex(tagRows));
        if (rebuilt != r.bytes) {
            r.how = "rewritten without its " + std::to_string(out) +
                    " node(s) naming rows the bag does not hold or a tag named before, and "
                    "linked as the library links it";
            r.bytes = std::move(rebuilt);
        }
        ++it;
    }
    for (auto& [place, record] : byPlace) plan.kept.push_back(std::move(record));
    return true;
}

std::vector<unsigned char> buildBag(const RepairPlan& plan) {
    const std::uint32_t n = plan.entriesPerBlock;
    const std::uint64_t blockLength = bagformat::indexBlockLength(n);
    const std::uint64_t blocks = std::max<std::uint64_t>(1, (plan.kept.size() + n - 1) / n);
    const std::uint64_t dataStart = kHeaderSize + blocks * blockLength;
    std::uint64_t total = dataStart;
    for (const RepairedRecord& r : plan.kept) total += r.bytes.size();
    std::vector<unsigned char> out(total, 0);
    le::put32(out.data(), bagformat::kSignature, kBagSignature);
    le::put32(out.data(), bagformat::kMagicOffset, bagformat::kMagic);
    le::put32(out.data(), bagformat::kEntriesPerBlock, n);
    le::put32(out.data(), bagformat::kFirstIndexBlock, kHeaderSize);
    for (std::uint64_t b = 0; b < blocks; ++b) {
        const std::uint64_t at = kHeaderSize + b * blockLength;
        le::put32(out.data(), at,
                  b + 1 < blocks ? static_cast<std::uint32_t>(at + blockLength) : 0);
        for (std::uint32_t i = 0; i < n; ++i)
            le::put32(out.data(), at + bagformat::kEntries + bagformat::kEntrySize * i, kNoKey);
    }
    std::uint64_t data = dataStart;
    for (std::size_t i = 0; i < plan.kept.size(); ++i) {
        const RepairedRecord& r = plan.kept[i];
        const std::uint64_t entry = kHeaderSize + (i / n) * blockLength + bagformat::kEntries +
                                    bagformat::kEntrySize * (i % n);
        le::put32(out.data(), entry + bagformat::kEntryKey, r.key);
        le::put32(out.data(), entry + bagformat::kEntryOffset, static_cast<std::uint32_t>(data));
        le::put32(out.data(), entry + bagformat::kEntryLength,
                  static_cast<std::uint32_t>(r.bytes.size()));
        std::copy(r.bytes.begin(), r.bytes.end(), out.begin() + static_cast<std::ptrdiff_t>(data));
        data += r.bytes.size();
    }
    return out;
}

int bagRepair(const std::string& file, std::ostream& out, std::ostream& err) {
    namespace fs = std::filesystem;
    std::error_code ec;
    if (bagFileMissing(file, err)) return kExitCannotRun;
    if (!fs::is_regular_file(fs::symlink_status(file, ec))) {
        err << "dovozir-host: " << file
            << ": not a plain file (a link, a folder or a device is never repaired)\n";
        return kExitCannotRun;
    }
    std::vector<unsigned char> bytes;
    std::string error;
    if (!readBagBytes(file, bytes, error)) {
        err << "dovozir-host: cannot read the bag file " << file << ": " << error << '\n';
        return kExitCannotRun;
    }
    // Exactly what "bag check" finds unsound is repaired.
    BagDocument judged;
    decodeBag(bytes, judged);
    if (judged.problems.empty()) {
        out << file << ": the bag is sound; nothing to repair\n";
        return kExitOk;
    }
    RepairPlan plan;
    if (!planRepair(bytes, plan, error)) {
        err << "dovozir-host: cannot repair " << file << ": " << error << "; it is left as it is\n";
        return kExitCannotRun;
    }
    const std::vector<unsigned char> repaired = buildBag(plan);
    BagDocument check;
    decodeBag(repaired, check);
    if (!check.problems.empty()) {
        err << "dovozir-host: cannot repair " << file
            << ": the new bag would not be sound: " << check.problems.front() << '\n';
        return kExitCannotRun;
    }
    // The new bag is written beside the old one, the damaged file keeps a name of its own,
    // and only then does the new bag take the old name.
    const std::string fresh = file + ".repairing";
    std::string damaged = file + ".damaged";
    for (int i = 2; fs::exists(fs::symlink_status(damaged, ec)); ++i)
        damaged = file + ".damaged-" + std::to_string(i);
    if (!writeNewFileLike(fresh, repaired, file, error)) {
        err << "dovozir-host: cannot repair " << file << ": " << error << '\n';
        return kExitCannotRun;
    }
    fs::rename(file, damaged, ec);
    if (ec) {
        std::error_code gone;
        fs::remove(fresh, gone);
        err << "dovozir-host: cannot repair " << file << ": cannot rename it to " << damaged << ": "
            << ec.message() << '\n';
        return kExitCannotRun;
    }
    fs::rename(fresh, file, ec);
    if (ec) {
        std::error_code back;
        fs::rename(damaged, file, back);
        fs::remove(fresh, back);
        err << "dovozir-host: cannot repair " << file
            << ": cannot put the new bag in its place: " << ec.message() << '\n';
        return kExitCannotRun;
    }
    syncFolderOf(file);

    out << file << ": repaired: kept " << plan.kept.size() << " record"
        << (plan.kept.size() == 1 ? "" : "s") << ", dropped " << plan.dropped.size() << '\n';
    out << "  the damaged file is kept as " << damaged << '\n';
    for (const std::string& f : judged.problems) out << "  found: " << f << '\n';
    for (const std::string& note : plan.notes) out << "  " << note << '\n';
    std::map<std::uint32_t, std::pair<std::size_t, bool>> groups;  // rows, row index
    for (const RepairedRecord& r : plan.kept) {
        auto& g = groups[r.key >> 16];
        if (isIndexKey(r.key))
            g.second = true;
        else
            ++g.first;
        if (r.how != "as indexed") out << "  kept " << describeKey(r.key) << ": " << r.how << '\n';
    }
    for (const auto& [group, what] : groups)
        out << "  kept group " << group << ": " << what.first << " row"
            << (what.first == 1 ? "" : "s") << (what.second ? " and its row index" : "") << '\n';
    for (const std::string& d : plan.dropped) out << "  dropped " << d << '\n';
    return kExitOk;
}

}  // namespace host
