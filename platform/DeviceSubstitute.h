// The user-space substitute for the hardware-access device: a library with the device's
// three calls (open, control, close, as ProviderAbi.h gives them), bound by its Windows file
// name through the platform's library loader and opened once. Used where the device itself
// cannot be opened.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/DynamicLinkLibrary.h"
#include "platform/ProviderAbi.h"

class DeviceSubstitute {
  public:
    DeviceSubstitute() = default;
    ~DeviceSubstitute();
    DeviceSubstitute(const DeviceSubstitute&) = delete;
    DeviceSubstitute& operator=(const DeviceSubstitute&) = delete;

    // Loads `libraryName` and opens `deviceName` through it; true when it opened. A library
    // that cannot be loaded, lacks a call or refuses the open is released again.
    bool bind(const char* libraryName, const char* deviceName);
    bool isOpen() const { return handle_ != kNotOpen; }

    // DeviceIoControl's meaning, through the substitute; false when it is not open.
    bool control(std::uint32_t code, const void* input, std::uint32_t inputLength, void* output,
                 std::uint32_t outputLength, std::uint32_t& returned) const;

  private:
    static constexpr std::intptr_t kNotOpen = -1;

    std::optional<DynamicLinkLibrary> library_;
    KovRdxDeviceIoControlFn control_ = nullptr;
    KovRdxCloseFn close_ = nullptr;
    std::intptr_t handle_ = kNotOpen;
};
