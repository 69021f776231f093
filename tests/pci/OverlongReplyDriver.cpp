// A stand-in for the hardware-access device whose PCI replies claim more configuration bytes
// than the reply buffer holds, or fewer than a header has. Bus 0 only:
//   function 0 of device 0: length 0xFFFFFFFF; of device 1: length 261 (one byte past the
//   260-byte reply); of device 2: length 3 (the vendor ID and one byte of the device ID);
//   every other device and function number answers "no function" (length 2).
// Other buses do not exist (length 0). Configuration byte i of device d is d * 64 + i + 1,
// written only as far as the caller's buffer goes.
#include <cstdint>
#include <type_traits>

#include "base/ByteOrder.h"
#include "platform/ProviderAbi.h"

namespace {
constexpr std::intptr_t kHandle = 7;
constexpr std::uint32_t kQueryCode = 0x80002008;
constexpr std::uint32_t kPciKind = 4;
}  // namespace

extern "C" {

__attribute__((visibility("default"))) std::intptr_t KovRdxOpen(const char*) {
    return kHandle;
}

__attribute__((visibility("default"))) int KovRdxDeviceIoControl(
    std::intptr_t handle, std::uint32_t code, const void* input, std::uint32_t inputLength,
    void* output, std::uint32_t outputLength, std::uint32_t* returned) {
    if (returned) *returned = 0;
    if (handle != kHandle || code != kQueryCode || !input || inputLength < 12 || !output ||
        outputLength < 4)
        return 0;
    if (le::get32(input, 0) != kPciKind) return 0;
    std::uint32_t bus = le::get32(input, 4);
    std::uint32_t slot = le::get32(input, 8);
    std::uint32_t device = slot & 31;
    bool answers = bus == 0 && slot <= 2;  // function 0 of devices 0 to 2
    auto* reply = static_cast<std::uint8_t*>(output);
    std::uint32_t length = 2;
    if (bus != 0)
        length = 0;
    else if (answers)
        length = device == 0 ? 0xFFFFFFFF : device == 1 ? 261 : 3;
    le::put32(reply, 0, length);
    if (answers) {
        std::uint32_t delivered = device == 2 ? 3 : outputLength - 4;
        for (std::uint32_t i = 0; i < delivered && 4 + i < outputLength; ++i)
            reply[4 + i] = static_cast<std::uint8_t>(device * 64 + i + 1);
    }
    if (returned) *returned = outputLength;
    return 1;
}

__attribute__((visibility("default"))) int KovRdxClose(std::intptr_t) {
    return 1;
}
}

// The entry points must keep the types the library looks them up with.
static_assert(std::is_same_v<decltype(&KovRdxOpen), KovRdxOpenFn>);
static_assert(std::is_same_v<decltype(&KovRdxDeviceIoControl), KovRdxDeviceIoControlFn>);
static_assert(std::is_same_v<decltype(&KovRdxClose), KovRdxCloseFn>);
