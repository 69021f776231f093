// One row of the "EISAInfo" packet's resource tables, and how the rows of one EISA function
// are placed: the function's first row holds its identity and the first entry of each of its
// resource lists; the further entries of the lists go into the following rows, the n-th
// further entry of every list into the n-th following row.
#pragma once

#include <cstddef>
#include <cstdint>

#include "contracts/EisaInfoPacket.h"
#include "contracts/HardwareAccessQuery.h"

inline constexpr std::size_t kEisaResourceRowSize = eisarow::kSize;
inline constexpr std::size_t kEisaTypeStringSize = eisarow::kTypeStringSize;
static_assert(eisarow::kTypeStringSize == eisablock::kTypeStringSize);

struct EisaResourceRow {
    std::uint16_t slotNumber = 0;
    std::uint32_t functionId = 0;
    std::uint8_t flags = 0;
    char typeString[kEisaTypeStringSize] = {};
    std::uint8_t memoryConfig = 0;
    std::uint8_t memoryDataSize = 0;
    std::uint16_t memoryStartLow = 0;
    std::uint16_t memoryStartHigh = 0;
    std::uint16_t memorySize = 0;
    std::uint8_t interrupt = 0;
    std::uint8_t dmaConfig0 = 0;
    std::uint8_t dmaConfig1 = 0;
    std::uint8_t portConfig = 0;
    std::uint16_t portAddress = 0;

    // The 101 bytes of the row as the packet carries it.
    void encode(std::uint8_t* out) const;
};

// Places the rows of the function whose 320-byte configuration block is `block`, starting at
// rows[first] (first < limit), and writes no row at or beyond `limit`. `slotNumber` goes into
// the function's first row. Returns the first row of the next function, which may lie at or
// beyond `limit`.
//
// A chain of entries ends at the first entry without the "more entries" bit, and at the
// latest with the last entry that fits in its list's area of the block: a block whose bits
// claim more entries cannot make the chain read another list's bytes, or past the block.
std::size_t placeFunctionRows(const std::uint8_t* block, std::uint16_t slotNumber,
                              EisaResourceRow* rows, std::size_t first, std::size_t limit);
