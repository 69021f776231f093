// A stand-in for the hardware-access driver whose replies come from a fuzz script. Per
// device control: a flags byte (bit 0: the call succeeds), a 16-bit count and that many
// bytes, of which as many as the caller's reply buffer holds are copied into it. The rest
// of the buffer is left as the caller cleared it.
//
// Without a script it answers as a small sound machine: three functions on PCI bus 0 and
// three configured EISA slots of one function each, so that a target fuzzing the
// system-information blocks has devices to find in its slots.
#include <cstdint>
#include <cstring>

#include "base/ByteOrder.h"
#include "contracts/HardwareAccessQuery.h"
#include "platform/ProviderAbi.h"
#include "tests/fuzz/FuzzScript.h"

namespace {

fuzzscript::Reader script;
bool scripted = false;
constexpr std::intptr_t kHandle = 7;

int canned(const void* input, std::uint32_t inputLength, void* output, std::uint32_t size) {
    if (!input || inputLength < kQueryRequestSize || !output) return 0;
    const std::uint32_t kind = le::get32(input, queryrequest::kKind),
                        bus = le::get32(input, queryrequest::kBus),
                        slot = le::get32(input, queryrequest::kSlot);
    auto* out = static_cast<std::uint8_t*>(output);
    if (kind == kQueryPciConfig) {
        if (size < kPciConfigReplySize) return 0;
        const std::uint32_t device = slot & kPciSlotDeviceMask,
                            function = slot >> kPciSlotFunctionShift;
        std::uint8_t* config = out + pcireply::kConfiguration;
        if (bus != 0) {
            le::put32(out, pcireply::kLength, 0);
        } else if (device < 3 && function == 0) {
            le::put32(out, pcireply::kLength, pciconfig::kHeaderBytesUsed);
            le::put16(config, pciconfig::kVendorId, device == 1 ? 0x1234 : 0x8086);
            le::put16(config, pciconfig::kDeviceId, static_cast<std::uint16_t>(0x7000 + device));
            config[pciconfig::kBaseClass] = static_cast<std::uint8_t>(device == 2 ? 0x0C : 6);
            config[pciconfig::kInterruptLine] = 11;
        } else {
            le::put32(out, pcireply::kLength, pcireply::kNoFunctionLength);
        }
        return 1;
    }
    if (kind == kQueryEisaSlot) {
        if (size < kEisaSlotHeaderSize) return 0;
        if (slot >= 3) {
            out[eisareply::kReturnCode] = 0x83;
            return 1;
        }
        out[eisareply::kReturnCode] = 0;
        out[eisareply::kSlotInfo] = static_cast<std::uint8_t>(slot << kEisaSlotTypeShift);
        out[eisareply::kFunctionCount] = 1;
        const std::uint8_t id[4] = {0x04, 0x43, 0x12, static_cast<std::uint8_t>(0x34 + slot)};
        std::memcpy(out + eisareply::kProductId, id, eisareply::kProductIdSize);
        if (size >= kEisaFirstReplySize) {
            std::uint8_t* f = out + kEisaSlotHeaderSize;
            f[eisablock::kFunctionInfo] = 0x1F;
            std::memcpy(f + eisablock::kTypeString, "NET,ETH", 7);
            f[eisablock::kMemoryList] = eisablock::kMoreEntries;  // two memory entries
            f[eisablock::kMemoryList + eisablock::kMemoryEntrySize] = 0x01;
            f[eisablock::kInterruptList] = 0x05;
            f[eisablock::kDmaList] = 0x01;
            f[eisablock::kPortList] = 0x07;
        }
        return 1;
    }
    return 0;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) void FuzzSetScript(const std::uint8_t* data,
                                                          std::size_t size) {
    script = fuzzscript::Reader(data, size);
    scripted = size != 0;
}

__attribute__((visibility("default"))) std::intptr_t KovRdxOpen(const char*) {
    return kHandle;
}

__attribute__((visibility("default"))) int KovRdxDeviceIoControl(
    std::intptr_t handle, std::uint32_t, const void* input, std::uint32_t inputLength, void* output,
    std::uint32_t outputLength, std::uint32_t* returned) {
    if (returned) *returned = 0;
    if (handle != kHandle) return 0;
    if (!scripted) return canned(input, inputLength, output, outputLength);
    const std::uint8_t flags = script.byte();
    const std::uint16_t count = script.u16();
    const std::size_t copy = (output && count < outputLength) ? count : (output ? outputLength : 0);
    if (copy) script.bytes(output, copy);
    script.skip(count - copy);
    if (returned) *returned = static_cast<std::uint32_t>(copy);
    return flags & 1;
}

__attribute__((visibility("default"))) int KovRdxClose(std::intptr_t) {
    return 1;
}
}
