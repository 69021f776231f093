// A KOVSYS32 that lacks one entry point, for the binding's tests: VARIANT_WITHOUT_INIT leaves
// out SINF_Init, VARIANT_WITHOUT_POS SINF_GetPOSConfiguration. The rest answer as the real
// library does, from the machine file, and leave their lines in the call trace.
#include <cstdint>

#include "base/CallingConvention.h"
#include "providers/kovsys32/SinfLibrary.h"

extern "C" {

#if !defined(VARIANT_WITHOUT_INIT)
DOVOZIR_EXPORT std::int32_t SINF_Init() {
    return sinfcalls::init();
}
#endif

DOVOZIR_EXPORT std::int32_t SINF_Close() {
    return sinfcalls::close();
}

DOVOZIR_EXPORT std::int32_t SINF_GetSlotConfiguration(void* buffer, std::uint16_t* length) {
    return sinfcalls::getSlotConfiguration(buffer, length);
}

DOVOZIR_EXPORT std::int32_t SINF_GetSystemConfiguration(void* buffer, std::uint16_t* length) {
    return sinfcalls::getSystemConfiguration(buffer, length);
}

DOVOZIR_EXPORT std::int32_t SINF_GetAdapterAddress(void* buffer, std::uint16_t* length) {
    return sinfcalls::getAdapterAddress(buffer, length);
}

#if !defined(VARIANT_WITHOUT_POS)
DOVOZIR_EXPORT std::int32_t SINF_GetPOSConfiguration(void* buffer, std::uint16_t* length) {
    return sinfcalls::getPOSConfiguration(buffer, length);
}
#endif

DOVOZIR_EXPORT std::int32_t SINF_GetPhysSlotConfig(void* buffer, std::uint16_t* length) {
    return sinfcalls::getPhysSlotConfig(buffer, length);
}
}
