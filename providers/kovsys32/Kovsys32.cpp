// The exports of KOVSYS32: the entry points the library binds by name, in the Windows
// standard calling convention, each returning a 32-bit result.
#include <cstdint>

#include "base/CallingConvention.h"
#include "providers/kovsys32/SinfLibrary.h"

extern "C" {

DOVOZIR_EXPORT std::int32_t DOVOZIR_STDCALL SINF_Init() {
    return sinfcalls::init();
}

DOVOZIR_EXPORT std::int32_t DOVOZIR_STDCALL SINF_Close() {
    return sinfcalls::close();
}

DOVOZIR_EXPORT std::int32_t DOVOZIR_STDCALL SINF_GetSlotConfiguration(void* buffer,
                                                                      std::uint16_t* length) {
    return sinfcalls::getSlotConfiguration(buffer, length);
}

DOVOZIR_EXPORT std::int32_t DOVOZIR_STDCALL SINF_GetSystemConfiguration(void* buffer,
                                                                        std::uint16_t* length) {
    return sinfcalls::getSystemConfiguration(buffer, length);
}

DOVOZIR_EXPORT std::int32_t DOVOZIR_STDCALL SINF_GetAdapterAddress(void* buffer,
                                                                   std::uint16_t* length) {
    return sinfcalls::getAdapterAddress(buffer, length);
}

DOVOZIR_EXPORT std::int32_t DOVOZIR_STDCALL SINF_GetPOSConfiguration(void* buffer,
                                                                     std::uint16_t* length) {
    return sinfcalls::getPOSConfiguration(buffer, length);
}

DOVOZIR_EXPORT std::int32_t DOVOZIR_STDCALL SINF_GetPhysSlotConfig(void* buffer,
                                                                   std::uint16_t* length) {
    return sinfcalls::getPhysSlotConfig(buffer, length);
}
}
