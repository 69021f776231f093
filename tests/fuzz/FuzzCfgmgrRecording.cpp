// A configuration-manager recording of any content: read as the provider reads it and, when
// it is accepted, every PCI function of buses 0 to 7 asked of the emulated headers it gives,
// as the library asks. Every reply is a length the device may answer with, inside the buffer.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/ByteOrder.h"
#include "formats/cfgmgr/CfgmgrRecording.h"
#include "providers/kovrdx/CfgmgrPciSource.h"
#include "providers/kovrdx/RdxDevice.h"
#include "tests/fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    cfgmgr::RecordingError error;
    auto nodes = cfgmgr::parseRecording(text, error);
    if (!nodes) {
        if (error.what.empty()) fuzzsupport::fail("a refused recording says nothing");
        return 0;
    }
    CfgmgrPciSource source(*nodes);
    std::vector<std::uint8_t> reply(260);
    for (std::uint32_t bus = 0; bus < 8; ++bus)
        for (std::uint32_t slot = 0; slot < 256; ++slot) {
            std::uint8_t request[kQueryRequestSize];
            le::put32(request, 0, kQueryPciConfig);
            le::put32(request, 4, bus);
            le::put32(request, 8, slot);
            std::fill(reply.begin(), reply.end(), 0);
            std::uint32_t returned = 0;
            if (!answerQuery(source, IOCTL_HWACCESS_QUERY, request, sizeof request, reply.data(),
                             static_cast<std::uint32_t>(reply.size()), returned))
                fuzzsupport::fail("a PCI query of the emulated headers failed");
            std::uint32_t length = le::get32(reply.data(), 0);
            if (length != 0 && length != 2 && length != 64)
                fuzzsupport::fail("a reply length other than 0, 2 or 64");
            if (returned != 4 + length) fuzzsupport::fail("returned does not match the length");
            if (length == 64) {
                if (le::get16(reply.data(), 4) == 0xFFFF)
                    fuzzsupport::fail("a function with vendor ID FFFF");
                if ((reply[4 + 0x0E] & 0x7F) > 2) fuzzsupport::fail("an unknown header type");
            }
        }
    return 0;
}
