#include "platform/SystemAPI.h"

namespace {
template <typename Fn>
Fn entry(const DynamicLinkLibrary& library, const char* name) {
    return reinterpret_cast<Fn>(library.procAddress(name));
}
}  // namespace

SystemAPI::SystemAPI(const char* libraryName) : DynamicLinkLibrary(libraryName) {
    initResult_ = 0;
    if (isLoaded()) {
        init_ = entry<InitFn>(*this, "SINF_Init");
        close_ = entry<InitFn>(*this, "SINF_Close");
        getSlotConfiguration_ = entry<BlockFn>(*this, "SINF_GetSlotConfiguration");
        getSystemConfiguration_ = entry<BlockFn>(*this, "SINF_GetSystemConfiguration");
        getAdapterAddress_ = entry<BlockFn>(*this, "SINF_GetAdapterAddress");
        getPOSConfiguration_ = entry<BlockFn>(*this, "SINF_GetPOSConfiguration");
        getPhysSlotConfig_ = entry<BlockFn>(*this, "SINF_GetPhysSlotConfig");
    }
    if (init_) initResult_ = init_();
}

SystemAPI::~SystemAPI() {
    if (initResult_ != 0 && close_) close_();
}

std::int32_t SystemAPI::call(BlockFn fn, void* buffer, std::uint16_t* length) const {
    if (initResult_ == 0 || !fn) return 0;
    return fn(buffer, length);
}

std::int32_t SystemAPI::GetSlotConfiguration(void* buffer, std::uint16_t* length) const {
    return call(getSlotConfiguration_, buffer, length);
}
std::int32_t SystemAPI::GetSystemConfiguration(void* buffer, std::uint16_t* length) const {
    return call(getSystemConfiguration_, buffer, length);
}
std::int32_t SystemAPI::GetAdapterAddress(void* buffer, std::uint16_t* length) const {
    return call(getAdapterAddress_, buffer, length);
}
std::int32_t SystemAPI::GetPOSConfiguration(void* buffer, std::uint16_t* length) const {
    return call(getPOSConfiguration_, buffer, length);
}
std::int32_t SystemAPI::GetPhysSlotConfig(void* buffer, std::uint16_t* length) const {
    return call(getPhysSlotConfig_, buffer, length);
}
