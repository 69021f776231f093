// The PCI functions a machine has, as the host finds them itself, apart from the library:
// each source (the machine file, the live sysfs listing, ...) gives the same list.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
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
    // The subsystem vendor and ID of a type-0 header (bytes 0x2C to 0x2F), where the source
    // read them.
    std::optional<std::pair<std::uint16_t, std::uint16_t>> subsystem;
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
