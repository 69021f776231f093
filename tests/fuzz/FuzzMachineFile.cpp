// A machine file of any content, read by both providers as they read it at start, then
// asked every question the library can ask: each SINF_* call with short, exact and ample
// room and with no buffer, every PCI function of buses 0 to 4 and every EISA slot. Each
// answer lies in a buffer of exactly the room given.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "formats/machine/MachineFile.h"
#include "providers/kovsys32/SinfResponder.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

using Call = std::int32_t (SinfResponder::*)(void*, std::uint16_t*) const;

void ask(const SinfResponder& r, Call call, std::uint16_t room) {
    std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[room]);
    std::uint16_t length = room;
    (r.*call)(buffer.get(), &length);
    length = 0;
    (r.*call)(nullptr, &length);
    // Again with the room it asked for, as the library's second call does.
    std::unique_ptr<std::uint8_t[]> second(new std::uint8_t[length]);
    std::uint16_t again = length;
    (r.*call)(second.get(), &again);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzsupport::enterScratchFolder("machine");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzsupport::writeFile("machine.json", data, size);
    if (auto info = machine::loadSystemInformation("machine.json", "KOVSYS32")) {
        const SinfResponder r(std::move(*info));
        r.init();
        const Call calls[] = {&SinfResponder::slotConfiguration,
                              &SinfResponder::systemConfiguration, &SinfResponder::adapterAddress,
                              &SinfResponder::posConfiguration, &SinfResponder::physSlotConfig};
        for (Call c : calls)
            for (std::uint16_t room : {0, 19, 20, 38, 96, 116, 4096}) ask(r, c, room);
        // Adapter address requests for every slot and type.
        for (std::uint16_t slot = 0; slot < 9; ++slot)
            for (std::uint16_t type = 0; type < 4; ++type) {
                std::unique_ptr<std::uint8_t[]> b(new std::uint8_t[38]());
                b[2] = static_cast<std::uint8_t>(type);
                b[4] = static_cast<std::uint8_t>(slot);
                std::uint16_t length = 38;
                r.adapterAddress(b.get(), &length);
            }
    }
    if (auto hw = machine::loadHardwareAccess("machine.json", "KOVRDX")) {
        machine::Bytes out;
        for (std::uint32_t bus = 0; bus < 5; ++bus)
            for (std::uint8_t device = 0; device < 32; ++device)
                for (std::uint8_t function = 0; function < 8; ++function) {
                    machine::PciAnswer a = hw->pciQuery({bus, device, function}, out);
                    if (a == machine::PciAnswer::Present && (out.size() < machine::kPciConfigMin ||
                                                             out.size() > machine::kPciConfigMax))
                        fuzzsupport::fail(
                            "a present function with a configuration length out of range");
                }
        for (unsigned slot = 0; slot < 64; ++slot) hw->eisaQuery(slot, out);
    }
    return 0;
}
