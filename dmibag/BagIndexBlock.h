// One index block of a bag's chain as the store holds it in memory.
#pragma once

#include <cstdint>
#include <vector>

struct BagIndexBlock {
    std::uint32_t offset = 0;
    std::vector<unsigned char> bytes;  // next, then N entries
    bool dirty = false;                // changed here, not yet written
    // While dirty: what the file holds at `offset` (empty for a block not yet written).
    std::vector<unsigned char> stored;
};
