// The machine's physical slot table as the system-information library reports it: a block
// with a header of 16-bit words (number of entries at 2, the stride between entries at 4, the
// offset of the first entry at 6, a further word kept for the host at 8) and the entries.
// Both the PCI gatherer and the detailed layout gatherer keep the first 19 bytes of every
// entry, read the same way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "gatherers/layout/PhysicalSlotEntry.h"

inline constexpr std::size_t kSlotBlockCountOffset = 2;
inline constexpr std::size_t kSlotBlockStrideOffset = 4;
inline constexpr std::size_t kSlotBlockFirstEntryOffset = 6;
inline constexpr std::size_t kSlotBlockWordHOffset = 8;
inline constexpr std::size_t kSlotBlockHeaderSize = 10;

struct PhysicalSlotTable {
    std::uint16_t wordH = 0;
    std::vector<PhysicalSlotEntry> entries;
};

// The table held in a block of `size` bytes. None when the block holds no table: no block,
// one shorter than its header, or a first-entry offset of 0. The block comes from outside,
// so only entries that lie wholly inside it are taken; since they lie at ascending offsets,
// the first one that does not fit ends the table, whatever count the header claims.
std::optional<PhysicalSlotTable> parsePhysicalSlotBlock(const std::uint8_t* block,
                                                        std::size_t size);

// Asks the library for the block: first with no buffer and a length of 0 for its size, then
// into a zero-filled block of that size. None when the library has no block, the second call
// fails, or the block holds no table.
std::optional<PhysicalSlotTable> readPhysicalSlotTable();
