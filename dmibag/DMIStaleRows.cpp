#include "dmibag/DMIStaleRows.h"

#include <vector>

#include "dmibag/BagFile.h"

namespace {
constexpr std::uint32_t kIndexRow = 0xFFFF;  // the key (group << 16) | 0xFFFF is the index
}  // namespace

void RemoveStaleRows(BagFile* bag, std::uint16_t groupId, std::uint32_t first,
                     std::uint32_t count) {
    if (!bag) return;
    const std::uint32_t base = std::uint32_t{groupId} << 16;
    const std::vector<std::uint32_t> keys = bag->Keys(base, base | (kIndexRow - 1));
    std::vector<std::uint32_t> stale;
    for (std::uint32_t key : keys) {
        const std::uint32_t row = key & 0xFFFF;
        if (row < first || row - first >= count) stale.push_back(key);
    }
    if (stale.empty()) return;
    // The index goes first: it never names a row that is no longer there.
    bag->Delete(base | kIndexRow);
    for (std::uint32_t key : stale) bag->Delete(key);
}
