// The PCI functions a machine has, as the host finds them itself, apart from the library:
// each source (the machine file, the live sysfs listing, ...) gives the same list.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace host {

struct PciFunctionSeen {
    std::uint32_t bus = 0;
    std::uint8_t device = 0;
    std::uint8_t function = 0;
    std::uint16_t vendorId = 0;
    std::uint16_t deviceId = 0;
    std::uint8_t revisionId = 0;
    std::uint8_t progIf = 0;
    std::uint8_t subClass = 0;
    std::uint8_t baseClass = 0;
};

struct PciListing {
    std::string source;                      // where the list comes from, for the report
    bool looked = false;                     // the source could be read
    std::vector<PciFunctionSeen> functions;  // in bus, device, function order
};

// The identity fields of a configuration header's first 12 bytes (shorter: zero-filled).
PciFunctionSeen functionFromConfiguration(std::uint32_t bus, std::uint8_t device,
                                          std::uint8_t function, const std::uint8_t* config,
                                          std::size_t size);

}  // namespace host
