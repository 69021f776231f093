// The state and the traced calls behind the SINF_* exports: SINF_Init chooses the source (the
// machine file that KOV_MACHINE names, or the machine itself), SINF_Close drops it, and every
// call leaves a line in the call trace.
#pragma once

#include <cstdint>

namespace sinfcalls {

std::int32_t init();
std::int32_t close();
std::int32_t getSlotConfiguration(void* buffer, std::uint16_t* length);
std::int32_t getSystemConfiguration(void* buffer, std::uint16_t* length);
std::int32_t getAdapterAddress(void* buffer, std::uint16_t* length);
std::int32_t getPOSConfiguration(void* buffer, std::uint16_t* length);
std::int32_t getPhysSlotConfig(void* buffer, std::uint16_t* length);

}  // namespace sinfcalls
