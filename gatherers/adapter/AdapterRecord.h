// What the adapter gatherer holds about one slot of the option-select bus (or about the
// system board): the adapter's ID, its option bytes and slot flags, and the named settings
// that adapter.dat gave it. FillDataBuf writes it in the layout of the "AdapterData" packet.
#pragma once

#include <cstddef>
#include <cstdint>

#include "contracts/AdapterDataPacket.h"
#include "framework/Str.h"
#include "gatherers/adapter/AdapterDescription.h"

class AdapterRecord {
  public:
    std::uint16_t adapterId = 0;  // FFFF: empty slot
    std::uint16_t recordLength = 0;
    Str name;
    std::uint32_t textOffset = adapterrecord::kFixedSize;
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
