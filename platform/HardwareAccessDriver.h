// Client of the hardware-access driver behind the device \\.\KOVRDX. The device is opened
// once, while the library loads; a failed open is final for the life of the library.
#pragma once

#include <cstdint>

#include "contracts/HardwareAccessQuery.h"
#include "platform/Platform.h"

struct QueryRequest {
    std::uint32_t kind;
    std::uint32_t bus;
    std::uint32_t slot;
};

class HardwareAccessDriver {
  public:
    HardwareAccessDriver();
    ~HardwareAccessDriver();
    HardwareAccessDriver(const HardwareAccessDriver&) = delete;
    HardwareAccessDriver& operator=(const HardwareAccessDriver&) = delete;

    // The device handle, opened on the first call: platform::kDeviceUnavailable when the
    // device could not be opened.
    platform::Device handle();
    bool available() { return handle() != platform::kDeviceUnavailable; }

    // Issues IOCTL_HWACCESS_QUERY with the 12-byte request into the caller's reply buffer.
    bool query(const QueryRequest& request, void* reply, std::uint32_t replySize);

  private:
    platform::Device handle_ = platform::kDeviceNotOpened;
};

// The one client, the last of the library's static objects.
extern HardwareAccessDriver hardwareAccessDriver;
