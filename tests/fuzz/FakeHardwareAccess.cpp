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
#include "platform/ProviderAbi.h"
#include "tests/fuzz/FuzzScript.h"

namespace {

fuzzscript::Reader script;
bool scripted = false;
constexpr std::intptr_t kHandle = 7;

constexpr std::uint32_t kPciReply = 260, kEisaHeader = 16, kEisaFunction = 320;

int canned(const void* input, std::uint32_t inputLength, void* output, std::uint32_t size) {
    if (!input || inputLength < 12 || !output) return 0;
    const std::uint32_t kind = le::get32(input, 0), bus = le::get32(input, 4),
                        slot = le::get32(input, 8);
    auto* out = static_cast<std::uint8_t*>(output);
    if (kind == 4) {
        if (size < kPciReply) return 0;
        const std::uint32_t device = slot & 0x1F, function = slot >> 5;
        if (bus != 0) {
            le::put32(out, 0, 0);
        } else if (device < 3 && function == 0) {
            le::put32(out, 0, 64);
            le::put16(out, 4, device == 1 ? 0x1234 : 0x8086);
            le::put16(out, 6, static_cast<std::uint16_t>(0x7000 + device));
            out[4 + 11] = static_cast<std::uint8_t>(device == 2 ? 0x0C : 6);
            out[4 + 60] = 11;
        } else {
            le::put32(out, 0, 2);
        }
        return 1;
    }
    if (kind == 1) {
        if (size < kEisaHeader) return 0;
        if (slot >= 3) {
            out[4] = 0x83;
            return 1;
        }
        out[4] = 0;
        out[5] = static_cast<std::uint8_t>(slot << 4);
        out[10] = 1;  // one function
        const std::uint8_t id[4] = {0x04, 0x43, 0x12, static_cast<std::uint8_t>(0x34 + slot)};
        std::memcpy(out + 12, id, 4);
        if (size >= kEisaHeader + kEisaFunction) {
            std::uint8_t* f = out + kEisaHeader;
            f[34] = 0x1F;
            std::memcpy(f + 35, "NET,ETH", 7);
            f[115] = 0x80;  // two memory entries
            f[122] = 0x01;
            f[178] = 0x05;
            f[192] = 0x01;
            f[200] = 0x07;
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
