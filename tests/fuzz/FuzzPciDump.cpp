// A recorded `lspci -x` text of any content, read as KOVRDX reads the file KOV_PCI_DUMP
// names, then asked for every function of buses 0 to 4 as the library asks. Each reply lies
// in a buffer of exactly the room given.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "base/ByteOrder.h"
#include "formats/pcidump/PciDump.h"
#include "providers/kovrdx/RdxDevice.h"
#include "tests/fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string error;
    auto space = parsePciDump(std::string(reinterpret_cast<const char*>(data), size), error);
    if (space.has_value() == !error.empty())
        fuzzsupport::fail("a PCI space and an error, or neither");
    if (!space) {
        if (error.find('\n') != std::string::npos) fuzzsupport::fail("a message of two lines");
        return 0;
    }
    machine::HardwareAccess hw;
    hw.pci = std::move(*space);
    SimulatedSource source(std::move(hw));
    constexpr std::uint32_t kRoom = kPciConfigReplySize;
    std::unique_ptr<std::uint8_t[]> reply(new std::uint8_t[kRoom]);
    for (std::uint32_t bus = 0; bus < 5; ++bus)
        for (std::uint32_t slot = 0; slot < 256; ++slot) {
            std::uint8_t request[kQueryRequestSize];
            le::put32(request, queryrequest::kKind, kQueryPciConfig);
            le::put32(request, queryrequest::kBus, bus);
            le::put32(request, queryrequest::kSlot, slot);
            std::uint32_t returned = 0;
            if (!answerQuery(source, IOCTL_HWACCESS_QUERY, request, kQueryRequestSize, reply.get(),
                             kRoom, returned))
                fuzzsupport::fail("a PCI query of a recorded machine failed");
            std::uint32_t length = le::get32(reply.get(), pcireply::kLength);
            if (returned != pcireply::kConfiguration + length ||
                length > pcireply::kConfigurationSize)
                fuzzsupport::fail("a reply whose length is not what was delivered");
        }
    return 0;
}
