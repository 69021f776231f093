// Client of the hardware-access driver behind the device \\.\KOVRDX. The device is opened
// once, while the library loads; a failed open is final for the life of the library.
//
// The device handle has three states: not yet opened, open, unavailable. Where the device is
// unavailable and the platform has a user-space substitute for it (on Windows KOVRDX.DLL, the
// configuration manager's view of PCI), the client binds that substitute once, right after
// the failed open, and carries every request through it: a fourth state, "unavailable, with
// the substitute". The handle itself stays unavailable in that state; `available` says
// whether requests have anywhere to go.
#pragma once

#include <cstdint>

#include "contracts/HardwareAccessQuery.h"
#include "platform/DeviceSubstitute.h"
#include "platform/Platform.h"

inline constexpr const char* kHardwareAccessDevice = "\\\\.\\KOVRDX";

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
    // device could not be opened (whether or not a substitute stands in for it).
    platform::Device handle();
    // The device is open, or the substitute stands in for it.
    bool available() { return handle() != platform::kDeviceUnavailable || substitute_.isOpen(); }
    bool usesSubstitute() {
        handle();
        return substitute_.isOpen();
    }

    // Issues IOCTL_HWACCESS_QUERY with the 12-byte request into the caller's reply buffer.
    bool query(const QueryRequest& request, void* reply, std::uint32_t replySize);

  private:
    platform::Device handle_ = platform::kDeviceNotOpened;
    DeviceSubstitute substitute_;
};

// The one client, the last of the library's static objects.
extern HardwareAccessDriver hardwareAccessDriver;
