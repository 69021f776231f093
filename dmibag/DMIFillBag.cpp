#include "dmibag/DMIFillBag.h"

#include <set>

#include "base/ByteOrder.h"
#include "contracts/DmiRecords.h"
#include "dmibag/DMIGroup0Record.h"

using namespace dmirecord;

DMIFillBag::DMIFillBag(const char* path, std::uint32_t signature, bool readOnly)
    : BagFile(path, 0, signature, kEntriesPerBlock, kNoSizeLimit, readOnly, true) {}

DMIFillBag::~DMIFillBag() = default;

DMIFillBag* DMIFillBag::of(BagFile* bag) {
    return dynamic_cast<DMIFillBag*>(bag);
}

DMIFillBag::KeptIndex& DMIFillBag::keptIndex(std::uint16_t group) {
    return indexes_[group];
}

bool DMIFillBag::writesWholeGroup(std::uint16_t group) const {
    auto it = indexes_.find(group);
    return it != indexes_.end() && it->second.wholeGroup;
}

void DMIFillBag::forgetIndex(std::uint16_t group) {
    auto it = indexes_.find(group);
    if (it == indexes_.end()) return;
    it->second.known = false;
    it->second.present = false;
    it->second.bytes.clear();
    it->second.nodeOfTag.clear();
}

bool DMIFillBag::setKeptNode(std::uint16_t group, std::uint16_t tag, std::uint16_t row) {
    auto it = indexes_.find(group);
    if (it == indexes_.end()) return false;
    KeptIndex& kept = it->second;
    if (!kept.known || !kept.present) return false;
    std::vector<unsigned char>& b = kept.bytes;
    if (b.size() < kIndexHeaderSize) return false;
    const std::uint32_t count = le::get32(b.data(), kIndexNumRows);
    if (b.size() != kIndexHeaderSize + std::size_t{kNodeSize} * count) return false;
    // A small index is looked through as FindNode does; a large one by the tags' places.
    constexpr std::uint32_t kMapFrom = 64;
    try {
        if (count >= kMapFrom && kept.nodeOfTag.empty()) {
            kept.nodeOfTag.assign(0x10000, -1);
            for (std::uint32_t i = 0; i < count; ++i) {
                const std::size_t at = kIndexHeaderSize + std::size_t{kNodeSize} * i;
                std::int32_t& place = kept.nodeOfTag[le::get16(b.data(), at + kNodeTag)];
                if (place < 0) place = static_cast<std::int32_t>(at);
            }
        }
    } catch (...) {
        kept.nodeOfTag.clear();
        return false;
    }
    const auto find = [&](std::uint16_t t) -> std::int64_t {
        if (t == kNoTag) return -1;
        if (!kept.nodeOfTag.empty()) return kept.nodeOfTag[t];
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::size_t at = kIndexHeaderSize + std::size_t{kNodeSize} * i;
            if (le::get16(b.data(), at + kNodeTag) == t) return static_cast<std::int64_t>(at);
        }
        return -1;
    };
    const std::int64_t node = find(tag);
    if (node >= 0) {
        // Its row changes in place; the same row changes no byte, and nothing is written.
        if (le::get16(b.data(), static_cast<std::size_t>(node) + kNodeRow) == row) return true;
        le::put16(b.data(), static_cast<std::size_t>(node) + kNodeRow, row);
    } else {
        const std::size_t at = b.size();
        try {
            b.resize(at + kNodeSize);
        } catch (...) {
            return false;  // (nothing changed)
        }
        const std::uint16_t oldLast = le::get16(b.data(), kIndexLast);
        le::put32(b.data(), kIndexNumRows, count + 1);
        if (count == 0) {
            le::put16(b.data(), kIndexFirst, tag);
        } else if (const std::int64_t last = find(oldLast); last >= 0) {
            le::put16(b.data(), static_cast<std::size_t>(last) + kNodeNext, tag);
        }
        le::put16(b.data(), at + kNodeTag, tag);
        le::put16(b.data(), at + kNodeRow, row);
        le::put16(b.data(), at + kNodeNext, kNoTag);
        le::put16(b.data(), at + kNodePrev, oldLast);
        le::put16(b.data(), kIndexLast, tag);
        if (tag != kNoTag && !kept.nodeOfTag.empty() && kept.nodeOfTag[tag] < 0)
            kept.nodeOfTag[tag] = static_cast<std::int32_t>(at);
    }
    // The copy is what the file holds only while the write lands.
    if (!Write(indexKey(group), b.data(), static_cast<std::uint32_t>(b.size()))) forgetIndex(group);
    return true;
}

namespace {

// The index holding, in their stored order, the nodes of `bytes` that this fill registered
// (the first node of each tag), linked as SetNode links them.
std::vector<unsigned char> exactIndex(
    const std::vector<unsigned char>& bytes,
    const std::vector<std::pair<std::uint16_t, std::uint16_t>>& registered) {
    const std::set<std::pair<std::uint16_t, std::uint16_t>> set(registered.begin(),
                                                                registered.end());
    std::vector<std::pair<std::uint16_t, std::uint16_t>> nodes;
    std::set<std::uint16_t> tags;
    std::set<std::uint16_t> unfindable;  // rows of the nodes tagged 0xFFFF kept
    const std::uint32_t count = le::get32(bytes.data(), kIndexNumRows);
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::size_t at = kIndexHeaderSize + std::size_t{kNodeSize} * i;
        if (at + kNodeSize > bytes.size()) break;
        const std::uint16_t tag = le::get16(bytes.data(), at + kNodeTag);
        const std::uint16_t row = le::get16(bytes.data(), at + kNodeRow);
        if (!set.count({tag, row})) continue;
        // A tag found twice keeps its first node (the one FindNode finds); 0xFFFF, which
        // FindNode never finds, keeps one node per registered row.
        if (tag != kNoTag && !tags.insert(tag).second) continue;
        if (tag == kNoTag && !unfindable.insert(row).second) continue;
        nodes.push_back({tag, row});
    }
    std::vector<unsigned char> out(kIndexHeaderSize + kNodeSize * nodes.size());
    le::put32(out.data(), kIndexNumRows, static_cast<std::uint32_t>(nodes.size()));
    le::put16(out.data(), kIndexFirst, nodes.empty() ? kNoTag : nodes.front().first);
    le::put16(out.data(), kIndexLast, nodes.empty() ? kNoTag : nodes.back().first);
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        unsigned char* node = out.data() + kIndexHeaderSize + kNodeSize * i;
        le::put16(node, kNodeTag, nodes[i].first);
        le::put16(node, kNodeRow, nodes[i].second);
        le::put16(node, kNodeNext, i + 1 < nodes.size() ? nodes[i + 1].first : kNoTag);
        le::put16(node, kNodePrev, i > 0 ? nodes[i - 1].first : kNoTag);
    }
    return out;
}

}  // namespace

void DMIFillBag::finishRowIndexes() {
    if (finished_) return;
    finished_ = true;
    // The library lets no exception out: without memory the indexes stay as the fill left them.
    try {
        for (auto& [group, kept] : indexes_) {
            if (!kept.wholeGroup) continue;
            const std::uint32_t key = indexKey(group);
            if (!kept.known) {
                if (!Exists(key)) continue;
                // Read (and kept) by the index object; destroyed unchanged, it writes nothing.
                DMIGroup0Record index(this, group);
            }
            if (!kept.known) continue;  // it could not be read: left as it is
            if (!kept.present) {
                // Taken as absent by every index object of this fill, but a malformed one
                // may still be stored: it goes.
                if (Exists(key) && !Delete(key)) forgetIndex(group);
                continue;
            }
            std::vector<unsigned char> exact = exactIndex(kept.bytes, kept.registered);
            if (exact == kept.bytes) continue;
            if (le::get32(exact.data(), kIndexNumRows) == 0) {
                if (Delete(key)) {
                    kept.present = false;
                    kept.bytes.clear();
                    kept.nodeOfTag.clear();
                } else {
                    forgetIndex(group);
                }
                continue;
            }
            if (Write(key, exact.data(), static_cast<std::uint32_t>(exact.size()))) {
                kept.nodeOfTag.clear();
                kept.bytes = std::move(exact);
                kept.present = true;
            } else {
                forgetIndex(group);
            }
        }
    } catch (...) {
    }
}
