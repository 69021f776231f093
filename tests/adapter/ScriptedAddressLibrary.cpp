// A stand-in for the system-information library with one option-select slot whose address
// fills all 32 bytes of its field and brings no NUL, which the machine-file provider (a
// well-behaved library) never answers. Slot 0 holds adapter 1111.
#include <cstdint>
#include <cstring>

#include "base/ByteOrder.h"
#include "base/CallingConvention.h"

namespace {
constexpr std::uint16_t kSlotConfigurationSize = 20;
constexpr std::uint16_t kPosSize = 116;
constexpr std::uint16_t kAddressSize = 38;
constexpr std::size_t kAddressTextAt = 6;
constexpr std::size_t kAddressTextSize = 32;
}  // namespace

extern "C" {

DOVOZIR_EXPORT std::int32_t DOVOZIR_STDCALL SINF_Init() {
    return 1;
}
DOVOZIR_EXPORT std::int32_t DOVOZIR_STDCALL SINF_Close() {
    return 1;
}

DOVOZIR_EXPORT std::int32_t DOVOZIR_STDCALL SINF_GetSlotConfiguration(void* buffer,
                                                                      std::uint16_t* length) {
    if (!buffer || *length < kSlotConfigurationSize) return 0;
    std::memset(buffer, 0, kSlotConfigurationSize);
    le::put16(buffer, 2, 1);   // one slot
    le::put16(buffer, 4, 1);   // mask A
    le::put16(buffer, 6, 1);   // present
    le::put16(buffer, 18, 1);  // the option-select bus
    return 1;
}

DOVOZIR_EXPORT std::int32_t DOVOZIR_STDCALL SINF_GetPOSConfiguration(void* buffer,
                                                                     std::uint16_t* length) {
    if (!buffer || *length < kPosSize) {
        *length = kPosSize;
        return 0;
    }
    std::memset(buffer, 0xFF, kPosSize);  // every entry empty...
    le::put16(buffer, 50, 0x1111);        // ...but slot 0's
    std::memset(static_cast<std::uint8_t*>(buffer) + 52, 0, 4);
    return 1;
}

DOVOZIR_EXPORT std::int32_t DOVOZIR_STDCALL SINF_GetAdapterAddress(void* buffer,
                                                                   std::uint16_t* length) {
    if (!buffer || *length < kAddressSize) return 0;
    std::memset(static_cast<std::uint8_t*>(buffer) + kAddressTextAt, 'A', kAddressTextSize);
    return 1;
}
}
