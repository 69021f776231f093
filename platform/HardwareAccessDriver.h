// Client of the hardware-access driver behind the device \\.\KOVRDX. The device is opened
// once, while the library loads; a failed open is final for the life of the library.
#pragma once

#include <cstdint>

#include "platform/Platform.h"

inline constexpr std::uint32_t IOCTL_HWACCESS_QUERY = 0x80002008;

// Request kinds.
inline constexpr std::uint32_t kQueryEisaSlot = 1;
inline constexpr std::uint32_t kQueryPciConfig = 4;

inline constexpr std::uint32_t kQueryRequestSize = 12;
inline constexpr std::uint32_t kPciConfigReplySize = 260;
inline constexpr std::uint32_t kEisaSlotHeaderSize = 16;
inline constexpr std::uint32_t kEisaFunctionBlockSize = 320;
inline constexpr std::uint32_t kEisaFirstReplySize = 336;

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
