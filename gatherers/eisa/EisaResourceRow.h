// One row of the "EISAInfo" packet's resource tables, and how the rows of one EISA function
// are placed: the function's first row holds its identity and the first entry of each of its
// resource lists; the further entries of the lists go into the following rows, the n-th
// further entry of every list into the n-th following row.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr std::size_t kEisaResourceRowSize = 101;
inline constexpr std::size_t kEisaTypeStringSize = 80;

// The EISA function configuration block (one per function in a slot reply).
namespace eisablock {
inline constexpr std::size_t kSize = 320;
inline constexpr std::size_t kFunctionId = 4;
inline constexpr std::size_t kFunctionInfo = 34;
inline constexpr std::size_t kTypeString = 35;
inline constexpr std::size_t kMemoryList = 115;
inline constexpr std::size_t kMemoryEntrySize = 7;
inline constexpr std::size_t kMemoryEntries = 9;
inline constexpr std::size_t kInterruptList = 178;
inline constexpr std::size_t kInterruptEntrySize = 2;
inline constexpr std::size_t kInterruptEntries = 7;
inline constexpr std::size_t kDmaList = 192;
inline constexpr std::size_t kDmaEntrySize = 2;
inline constexpr std::size_t kDmaEntries = 4;
inline constexpr std::size_t kPortList = 200;
inline constexpr std::size_t kPortEntrySize = 3;
inline constexpr std::size_t kPortEntries = 20;
// Bit 7 of an entry's first byte: another entry of the same list follows.
inline constexpr std::uint8_t kMoreEntries = 0x80;
}  // namespace eisablock

// The function information byte: which parts of the block are present.
inline constexpr std::uint8_t kEisaHasTypeString = 0x01;
inline constexpr std::uint8_t kEisaHasMemory = 0x02;
inline constexpr std::uint8_t kEisaHasInterrupts = 0x04;
inline constexpr std::uint8_t kEisaHasDma = 0x08;
inline constexpr std::uint8_t kEisaHasPorts = 0x10;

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
