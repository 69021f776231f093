// The exports of KOVSYS32: the entry points the library binds by name, in the Windows
// standard calling convention, each returning a 32-bit result.
#include <cstdint>

#include "base/CallingConvention.h"
#include "providers/kovsys32/SinfLibrary.h"

namespace {
// No exception leaves the library through an entry point (an allocation that failed while a
// machine file was read, say): the call answers 0, the failure result of every entry point.
template <typename Call>
std::int32_t guarded(Call call) noexcept {
    try {
        return call();
    } catch (...) {
        return 0;
    }
}
}  // namespace

extern "C" {

DOVOZIR_EXPORT std::int32_t DOVOZIR_STDCALL SINF_Init() {
    return guarded([&] { return sinfcalls::init(); });
}

DOVOZIR_EXPORT std::int32_t DOVOZIR_STDCALL SINF_Close() {
    return guarded([&] { return sinfcalls::close(); });
}

DOVOZIR_EXPORT std::int32_t DOVOZIR_STDCALL SINF_GetSlotConfiguration(void* buffer,
                                                                      std::uint16_t* length) {
    return guarded([&] { return sinfcalls::getSlotConfiguration(buffer, length); });
}

DOVOZIR_EXPORT std::int32_t DOVOZIR_STDCALL SINF_GetSystemConfiguration(void* buffer,
                                                                        std::uint16_t* length) {
    return guarded([&] { return sinfcalls::getSystemConfiguration(buffer, length); });
}

DOVOZIR_EXPORT std::int32_t DOVOZIR_STDCALL SINF_GetAdapterAddress(void* buffer,
                                                                   std::uint16_t* length) {
    return guarded([&] { return sinfcalls::getAdapterAddress(buffer, length); });
}

DOVOZIR_EXPORT std::int32_t DOVOZIR_STDCALL SINF_GetPOSConfiguration(void* buffer,
                                                                     std::uint16_t* length) {
    return guarded([&] { return sinfcalls::getPOSConfiguration(buffer, length); });
}

DOVOZIR_EXPORT std::int32_t DOVOZIR_STDCALL SINF_GetPhysSlotConfig(void* buffer,
                                                                   std::uint16_t* length) {
    return guarded([&] { return sinfcalls::getPhysSlotConfig(buffer, length); });
}
}
