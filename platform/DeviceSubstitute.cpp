#include "platform/DeviceSubstitute.h"

DeviceSubstitute::~DeviceSubstitute() {
    if (isOpen() && close_) close_(handle_);
}

bool DeviceSubstitute::bind(const char* libraryName, const char* deviceName) {
    if (!libraryName || library_) return false;
    library_.emplace(libraryName);
    auto open = reinterpret_cast<KovRdxOpenFn>(library_->procAddress(kKovRdxOpen));
    control_ =
        reinterpret_cast<KovRdxDeviceIoControlFn>(library_->procAddress(kKovRdxDeviceIoControl));
    close_ = reinterpret_cast<KovRdxCloseFn>(library_->procAddress(kKovRdxClose));
    std::intptr_t h = (open && control_ && close_) ? open(deviceName) : kNotOpen;
    // A null handle is no more a device than -1 is.
    if (h == kNotOpen || h == 0) {
        control_ = nullptr;
        close_ = nullptr;
        library_.reset();
        return false;
    }
    handle_ = h;
    return true;
}

bool DeviceSubstitute::control(std::uint32_t code, const void* input, std::uint32_t inputLength,
                               void* output, std::uint32_t outputLength,
                               std::uint32_t& returned) const {
    returned = 0;
    if (!isOpen()) return false;
    return control_(handle_, code, input, inputLength, output, outputLength, &returned) != 0;
}
