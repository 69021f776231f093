#include "host/run/PciListing.h"

namespace host {

PciFunctionSeen functionFromConfiguration(std::uint32_t bus, std::uint8_t device,
                                          std::uint8_t function, const std::uint8_t* config,
                                          std::size_t size) {
    std::uint8_t b[12] = {};
    for (std::size_t i = 0; i < sizeof b && i < size; ++i) b[i] = config[i];
    PciFunctionSeen f;
    f.bus = bus;
    f.device = device;
    f.function = function;
    f.vendorId = static_cast<std::uint16_t>(b[0] | (b[1] << 8));
    f.deviceId = static_cast<std::uint16_t>(b[2] | (b[3] << 8));
    f.revisionId = b[8];
    f.progIf = b[9];
    f.subClass = b[10];
    f.baseClass = b[11];
    return f;
}

}  // namespace host
