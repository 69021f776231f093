/*
 * Turns the PCI functions that a dump or a configuration-manager recording lists into one common
 * list of identities. Both readers parse their file, set looked only when that succeeds, and pass
 * each header through functionFromHeader, which decodes the first bytes and then adds the domain
 * and subsystem. The functions keep the order in which the parser gives them, as nothing here
 * sorts.
 */
#include "host/run/PciListing.h"

#include "formats/cfgmgr/CfgmgrRecording.h"
#include "formats/cfgmgr/EmulatedPciHeader.h"
#include "formats/pcidump/PciDump.h"
#include "host/names/InventoryNames.h"

namespace host {

PciFunctionSeen functionFromConfiguration(std::uint32_t bus, std::uint8_t device,
                                          std::uint8_t function, const std::uint8_t* config,
                                          std::size_t size) {
    // A zeroed copy lets the fields below be read without length checks: a 4-byte header gives its
    // vendor and device IDs and a class of 0. The size test also keeps an empty vector's data
    // pointer from being read.
    std::uint8_t b[12] = {};
    for (std::size_t i = 0; i < sizeof b && i < size; ++i) b[i] = config[i];
    PciFunctionSeen f;
    f.bus = bus;
    f.device = device;
    f.function = function;
    // The IDs are stored low byte first: bytes 86 80 give 0x8086.
    f.vendorId = static_cast<std::uint16_t>(b[0] | (b[1] << 8));
    f.deviceId = static_cast<std::uint16_t>(b[2] | (b[3] << 8));
    f.revisionId = b[8];
    f.progIf = b[9];
    f.subClass = b[10];
    f.baseClass = b[11];
    return f;
}

PciFunctionSeen functionFromHeader(std::uint32_t domain, std::uint32_t bus, std::uint8_t device,
                                   std::uint8_t function, const std::vector<std::uint8_t>& config) {
    PciFunctionSeen f =
        functionFromConfiguration(bus, device, function, config.data(), config.size());
    f.domain = domain;
    f.subsystem = names::subsystemIds(config);
    return f;
}

PciListing pciDumpListing(const std::string& path) {
    PciListing listing;
    listing.source = "the PCI dump " + path;
    std::string error;
    const auto functions = readPciDumpDomains(path, error);
    // An unreadable file gives an empty list with looked still false, which sets it apart from a
    // readable one without functions.
    if (!functions) return listing;
    listing.looked = true;
    for (const PciDumpFunction& f : *functions)
        listing.functions.push_back(functionFromHeader(f.domain, f.address.bus, f.address.device,
                                                       f.address.function, f.config));
    return listing;  // in domain, bus, device, function order
}

PciListing cfgmgrPciListing(const std::string& path) {
    PciListing listing;
    listing.source = "the configuration-manager recording " + path;
    std::string error;
    const auto nodes = cfgmgr::readRecording(path, error);
    if (!nodes) return listing;
    listing.looked = true;
    for (const auto& [place, header] : emulated::pciHeadersOfEverySegment(*nodes))
        listing.functions.push_back(functionFromHeader(
            place.first, place.second.bus, place.second.device, place.second.function, header));
    return listing;  // the map keeps segment, bus, device, function order
}

}  // namespace host
