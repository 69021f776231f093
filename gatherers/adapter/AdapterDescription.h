// What one record of adapter.dat says about an adapter once its options have been evaluated
// against the adapter's option bytes: a display name, an address type and up to 18 named
// settings.
#pragma once

#include <cstddef>
#include <cstdint>

#include "contracts/AdapterDataPacket.h"
#include "framework/Str.h"

// Room for option entries in a record, the address entry included.
inline constexpr std::uint16_t kMaxAdapterOptions = adapterrecord::kMaxOptions;
// Longest name or setting text a record holds; longer texts are cut.
inline constexpr std::size_t kMaxAdapterTextLength = 127;

// One named setting: the option's name and the text of its current choice.
struct AdapterOption {
    Str name;
    Str setting;
};

struct AdapterDescription {
    Str name;
    std::uint16_t addressType = 0;
    std::uint16_t optionCount = 0;  // 0 to kMaxAdapterOptions
    AdapterOption options[kMaxAdapterOptions];
};
