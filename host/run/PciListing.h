// The PCI functions a machine has, as the host finds them itself, apart from the library:
// each source (the machine file, the live sysfs listing, a PCI dump, a configuration-manager
// recording) gives the same list, of every PCI domain the source knows.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace host {

struct PciFunctionSeen {
    std::uint32_t domain = 0;  // the PCI domain (segment); the library reads domain 0 only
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
    std::vector<PciFunctionSeen> functions;  // in domain, bus, device, function order
};

// The identity fields of a configuration header's first 12 bytes (shorter: zero-filled).
PciFunctionSeen functionFromConfiguration(std::uint32_t bus, std::uint8_t device,
                                          std::uint8_t function, const std::uint8_t* config,
                                          std::size_t size);
// The same, with the subsystem IDs where the header holds them (names::subsystemIds).
PciFunctionSeen functionFromHeader(std::uint32_t domain, std::uint32_t bus, std::uint8_t device,
                                   std::uint8_t function, const std::vector<std::uint8_t>& config);

// The functions of a PCI dump (`lspci -D -xxx` text), of every domain; not looked at when the
// file cannot be read as one.
PciListing pciDumpListing(const std::string& path);
// The functions of a configuration-manager recording, of every segment, as their emulated
// headers show them; not looked at when the file cannot be read as one.
PciListing cfgmgrPciListing(const std::string& path);

}  // namespace host
