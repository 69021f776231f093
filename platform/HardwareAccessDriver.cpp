#include "platform/HardwareAccessDriver.h"

#include "base/ByteOrder.h"

HardwareAccessDriver::HardwareAccessDriver() {
    handle();
}

HardwareAccessDriver::~HardwareAccessDriver() {
    if (handle_ != platform::kDeviceNotOpened && handle_ != platform::kDeviceUnavailable)
        platform::closeDevice(handle_);
    // The substitute, if bound, is closed and released by its own destructor.
}

platform::Device HardwareAccessDriver::handle() {
    if (handle_ == platform::kDeviceNotOpened) {
        handle_ = platform::openDevice(kHardwareAccessDevice);
        if (handle_ == platform::kDeviceUnavailable)
            substitute_.bind(platform::deviceSubstituteLibrary(), kHardwareAccessDevice);
    }
    return handle_;
}

bool HardwareAccessDriver::query(const QueryRequest& request, void* reply,
                                 std::uint32_t replySize) {
    platform::Device device = handle();
    if (device == platform::kDeviceUnavailable && !substitute_.isOpen()) return false;
    unsigned char bytes[kQueryRequestSize];
    le::put32(bytes, queryrequest::kKind, request.kind);
    le::put32(bytes, queryrequest::kBus, request.bus);
    le::put32(bytes, queryrequest::kSlot, request.slot);
    std::uint32_t returned = 0;
    if (device == platform::kDeviceUnavailable)
        return substitute_.control(IOCTL_HWACCESS_QUERY, bytes, kQueryRequestSize, reply, replySize,
                                   returned);
    return platform::deviceControl(device, IOCTL_HWACCESS_QUERY, bytes, kQueryRequestSize, reply,
                                   replySize, returned);
}
