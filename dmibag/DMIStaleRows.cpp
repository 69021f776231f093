#include "dmibag/DMIStaleRows.h"

#include <vector>

#include "dmibag/BagFile.h"
#include "dmibag/DMIFillBag.h"

namespace {
constexpr std::uint32_t kIndexRow = 0xFFFF;  // the key (group << 16) | 0xFFFF is the index
}  // namespace

void RemoveStaleRows(BagFile* bag, std::uint16_t groupId, std::uint32_t first,
                     std::uint32_t count) {
    if (!bag) return;
    DMIFillBag* fill = DMIFillBag::of(bag);
    // The fill writes the whole group: its index is made exact at the fill's end.
    if (fill) fill->keptIndex(groupId).wholeGroup = true;
    const std::uint32_t base = std::uint32_t{groupId} << 16;
    const std::vector<std::uint32_t> keys = bag->Keys(base, base | (kIndexRow - 1));
    std::vector<std::uint32_t> stale;
    for (std::uint32_t key : keys) {
        const std::uint32_t row = key & 0xFFFF;
        if (row < first || row - first >= count) stale.push_back(key);
    }
    if (stale.empty()) return;
    // The index goes first: it never names a row that is no longer there.
    const bool deleted = bag->Delete(base | kIndexRow);
    if (fill) {
        DMIFillBag::KeptIndex& kept = fill->keptIndex(groupId);
        if (deleted || (!bag->faulted() && !bag->Exists(base | kIndexRow))) {
            kept.known = true;
            kept.present = false;
            kept.bytes.clear();
            kept.nodeOfTag.clear();
        } else {
            fill->forgetIndex(groupId);
        }
    }
    for (std::uint32_t key : stale) bag->Delete(key);
}
