// What the adapter gatherer holds about one slot of the option-select bus (or about the
// system board): the adapter's ID, its option bytes and slot flags, and the named settings
// that adapter.dat gave it. FillDataBuf writes it in the layout of the "AdapterData" packet.
#pragma once

#include <cstddef>
#include <cstdint>

#include "framework/Str.h"
#include "gatherers/adapter/AdapterDescription.h"

// A record in the packet: a fixed part of this size, then its texts.
inline constexpr std::uint16_t kAdapterRecordFixedSize = 170;

// Offsets within a record's fixed part.
namespace adapterwire {
inline constexpr std::size_t kAdapterId = 0;
inline constexpr std::size_t kRecordLength = 2;
inline constexpr std::size_t kReserved = 4;
inline constexpr std::size_t kTextOffset = 8;
inline constexpr std::size_t kOptionCount = 12;
inline constexpr std::size_t kAddressType = 14;
inline constexpr std::size_t kOptionBytes = 16;  // four 16-bit words
inline constexpr std::size_t kSlotFlags = 24;
inline constexpr std::size_t kOptionPairs = 26;  // 18 reserved pairs of 4-byte fields
inline constexpr std::size_t kOptionPairSize = 8;
}  // namespace adapterwire

class AdapterRecord {
  public:
    std::uint16_t adapterId = 0;  // FFFF: empty slot
    std::uint16_t recordLength = 0;
    Str name;
    std::uint32_t textOffset = kAdapterRecordFixedSize;
    std::uint16_t optionCount = 0;  // at most kMaxAdapterOptions
    std::uint16_t addressType = 0;
    std::uint16_t optionBytes[4] = {};
    std::uint16_t slotFlags = 0;
    AdapterOption options[kMaxAdapterOptions];

    // 170 plus every text with its NUL: the name and each option's name and setting.
    std::uint16_t wireLength() const;
    // Writes wireLength() bytes at `buffer`; the reserved fields are written as zeros.
    void FillDataBuf(std::uint8_t* buffer) const;
};
