// A stand-in for the system-information library whose every answer comes from a fuzz
// script. Per SINF_* call (SINF_Init and SINF_Close excepted): a flags byte (bit 0: the
// call succeeds; bit 1: the length word is set), the 16-bit length word to set, a 16-bit
// count and that many bytes, of which as many as the caller's length word gives room for
// are copied into its buffer. Like the real library it writes no further than the length
// the caller gave; what it reports back is whatever the script says.
//
// Without a script (FuzzSetScript with no bytes) it answers as a small sound machine: four
// option-select slots, a physical slot table with PCI, option-select and EISA slots, and a
// system configuration, so that a target fuzzing the driver's replies has slots to describe.
#include <cstdint>
#include <cstring>
#include <vector>

#include "base/ByteOrder.h"
#include "base/CallingConvention.h"
#include "tests/fuzz/FuzzScript.h"

namespace {

fuzzscript::Reader script;
bool scripted = false;

enum class Call { SlotConfiguration, SystemConfiguration, AdapterAddress, Pos, PhysSlots };

std::vector<std::uint8_t> cannedBlock(Call call) {
    std::vector<std::uint8_t> b;
    switch (call) {
        case Call::SlotConfiguration:
            b.assign(20, 0);
            le::put16(b.data(), 2, 4);        // slot count
            le::put16(b.data(), 4, 0x0003);   // mask A
            le::put16(b.data(), 6, 0x001F);   // present mask
            le::put16(b.data(), 8, 0x0001);   // mask C
            le::put16(b.data(), 10, 0x0002);  // mask D
            le::put16(b.data(), 18, 1);       // the option-select bus
            break;
        case Call::SystemConfiguration:
            b.assign(96, 0);
            le::put16(b.data(), 46, 6);
            break;
        case Call::AdapterAddress:
            b.assign(38, 0);
            std::memcpy(b.data() + 6, "10005AC81F2B", 13);
            break;
        case Call::Pos: {
            b.assign(116, 0);
            const std::uint16_t board = 0xFCFA;
            const std::uint16_t slots[8] = {0x8EFE, 0x8FDA, 0xFFFF, 0x90EE,
                                            0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};
            le::put16(b.data(), 2, board);
            b[4] = 0xFF;
            b[5] = 0x0D;
            for (int i = 0; i < 8; ++i) {
                le::put16(b.data(), 50 + 6 * i, slots[i]);
                b[52 + 6 * i] = static_cast<std::uint8_t>(0x0F + i);
                b[53 + 6 * i] = 0x30;
            }
            break;
        }
        case Call::PhysSlots: {
            constexpr std::size_t kHeader = 10, kStride = 19, kCount = 5;
            b.assign(kHeader + kStride * kCount, 0);
            le::put16(b.data(), 2, kCount);
            le::put16(b.data(), 4, kStride);
            le::put16(b.data(), 6, kHeader);
            le::put16(b.data(), 8, 0x1234);
            struct {
                std::uint32_t type, mask;
                std::uint16_t bus;
                std::uint8_t pos, eisa;
            } e[kCount] = {{0x10, 0x1, 0, 0, 0},
                           {0x10, 0x80000000u, 0, 0, 0},
                           {0x08, 0, 0, 2, 0},
                           {0x04, 0, 0, 0, 1},
                           {0x14, 0x4, 7, 0, 2}};
            for (std::size_t i = 0; i < kCount; ++i) {
                std::uint8_t* p = b.data() + kHeader + kStride * i;
                le::put32(p, 2, e[i].type);
                le::put16(p, 6, e[i].bus);
                le::put32(p, 8, e[i].mask);
                le::put32(p, 12, static_cast<std::uint32_t>(3 + i));
                p[16] = e[i].pos;
                p[17] = e[i].eisa;
            }
            break;
        }
    }
    return b;
}

// The sound machine's answer, with the real library's length-word rules: the fixed-size
// calls need room for their block; the others report their block's size when short.
std::int32_t canned(Call call, void* buffer, std::uint16_t* length) {
    if (!length) return 0;
    const std::vector<std::uint8_t> b = cannedBlock(call);
    const auto size = static_cast<std::uint16_t>(b.size());
    const bool fixed = call == Call::SlotConfiguration || call == Call::SystemConfiguration ||
                       call == Call::AdapterAddress;
    if (!buffer || *length < size) {
        if (!fixed) *length = size;
        return 0;
    }
    if (call == Call::AdapterAddress) {
        std::memcpy(static_cast<std::uint8_t*>(buffer) + 6, b.data() + 6, 13);
        return 1;
    }
    std::memcpy(buffer, b.data(), size);
    *length = size;
    return 1;
}

// Slot counts above this are cut to it. The library writes one DMI row per slot, and each
// row rewrites its group's whole row index: thousands of slots make a fill take minutes by
// design (quadratic in the count), which would only spend the fuzzer's time.
constexpr std::uint16_t kMaxScriptedSlots = 64;
constexpr std::size_t kSlotCountOffset = 2;  // in the slot configuration and the slot table

std::int32_t answer(Call call, void* buffer, std::uint16_t* length) {
    if (!scripted) return canned(call, buffer, length);
    const std::uint8_t flags = script.byte();
    const std::uint16_t reported = script.u16();
    const std::uint16_t count = script.u16();
    const std::size_t room = (buffer && length) ? *length : 0;
    const std::size_t copy = count < room ? count : room;
    if (copy) script.bytes(buffer, copy);
    script.skip(count - copy);
    if ((call == Call::SlotConfiguration || call == Call::PhysSlots) &&
        copy >= kSlotCountOffset + 2 && le::get16(buffer, kSlotCountOffset) > kMaxScriptedSlots)
        le::put16(buffer, kSlotCountOffset, kMaxScriptedSlots);
    if ((flags & 2) && length) *length = reported;
    return flags & 1;
}

}  // namespace

extern "C" {

DOVOZIR_EXPORT void FuzzSetScript(const std::uint8_t* data, std::size_t size) {
    script = fuzzscript::Reader(data, size);
    scripted = size != 0;
}

DOVOZIR_EXPORT std::int32_t DOVOZIR_STDCALL SINF_Init() {
    return 1;
}
DOVOZIR_EXPORT std::int32_t DOVOZIR_STDCALL SINF_Close() {
    return 1;
}
DOVOZIR_EXPORT std::int32_t DOVOZIR_STDCALL SINF_GetSlotConfiguration(void* b, std::uint16_t* n) {
    return answer(Call::SlotConfiguration, b, n);
}
DOVOZIR_EXPORT std::int32_t DOVOZIR_STDCALL SINF_GetSystemConfiguration(void* b, std::uint16_t* n) {
    return answer(Call::SystemConfiguration, b, n);
}
DOVOZIR_EXPORT std::int32_t DOVOZIR_STDCALL SINF_GetAdapterAddress(void* b, std::uint16_t* n) {
    return answer(Call::AdapterAddress, b, n);
}
DOVOZIR_EXPORT std::int32_t DOVOZIR_STDCALL SINF_GetPOSConfiguration(void* b, std::uint16_t* n) {
    return answer(Call::Pos, b, n);
}
DOVOZIR_EXPORT std::int32_t DOVOZIR_STDCALL SINF_GetPhysSlotConfig(void* b, std::uint16_t* n) {
    return answer(Call::PhysSlots, b, n);
}
}
