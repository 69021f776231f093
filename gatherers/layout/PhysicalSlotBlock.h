// The machine's physical slot table as the system-information library reports it
// (contracts/SystemInformationBlocks.h): a header and the entries. Both the PCI gatherer and the
// detailed layout gatherer keep the first 19 bytes of every entry, read the same way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "contracts/PhysicalSlotEntry.h"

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
