#include "host/run/PciBeyondFormat.h"

#include <cstdio>
#include <map>

#include "host/system/SysfsPciListing.h"

namespace host {

namespace {

std::string hex(unsigned value, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "%0*x", digits, value);
    return text;
}

std::string classText(const PciFunctionSeen& f) {
    return hex(f.baseClass, 2) + "." + hex(f.subClass, 2) + "." + hex(f.progIf, 2);
}

}  // namespace

std::string pciAddressText(std::uint32_t bus, unsigned device, unsigned function) {
    return hex(bus, 2) + ":" + hex(device, 2) + "." + hex(function, 1);
}

PciListing machineFilePciListing(const std::optional<machine::HardwareAccess>& hardware) {
    PciListing listing;
    listing.source = "the machine file";
    listing.looked = true;
    if (!hardware || !hardware->available || !hardware->pci) return listing;
    for (const auto& [address, bytes] : hardware->pci->functions) {
        machine::Bytes config;
        if (hardware->pciQuery(address, config) != machine::PciAnswer::Present) continue;
        listing.functions.push_back(functionFromConfiguration(
            address.bus, address.device, address.function, config.data(), config.size()));
    }
    return listing;  // the map keeps bus, device, function order
}

PciBeyond findPciBeyond(const PciListing& listing) {
    PciBeyond out;
    out.source = listing.source;
    out.looked = listing.looked;
    out.functionsSeen = listing.functions.size();
    std::map<std::uint32_t, std::size_t> perBus;
    for (const PciFunctionSeen& f : listing.functions) {
        const std::size_t nth = ++perBus[f.bus];
        if (f.bus > kPciFormatLastBus)
            out.beyond.push_back(
                {f, "bus " + hex(f.bus, 2) + " is beyond bus " + hex(kPciFormatLastBus, 2)});
        else if (nth > kPciFormatFunctionsPerBus)
            out.beyond.push_back({f, "bus " + hex(f.bus, 2) + " has more than " +
                                         std::to_string(kPciFormatFunctionsPerBus) + " functions"});
    }
    return out;
}

PciBeyond findPciBeyondFormat(const std::optional<machine::HardwareAccess>& hardware,
                              bool simulated) {
    return findPciBeyond(simulated ? machineFilePciListing(hardware) : sysfsPciListing());
}

void printPciBeyond(const PciBeyond& beyond, std::ostream& out) {
    if (beyond.beyond.empty()) return;
    std::map<std::uint32_t, std::size_t> perBus;
    for (const auto& b : beyond.beyond) ++perBus[b.function.bus];
    out << "\nPCI functions beyond the library's data (" << beyond.beyond.size() << " of "
        << beyond.functionsSeen << "; the PCIInfo packet and group 36 hold at most "
        << kPciFormatFunctionsPerBus << " functions a bus, on buses 0 to " << kPciFormatLastBus
        << "):\n";
    out << "  found by the host in " << beyond.source << "; not in the packet, not in the bag\n";
    out << "  left out:";
    bool first = true;
    for (const auto& [bus, count] : perBus) {
        out << (first ? " " : ", ") << count << " on bus " << hex(bus, 2);
        first = false;
    }
    out << '\n';
    for (const auto& b : beyond.beyond) {
        const PciFunctionSeen& f = b.function;
        out << "  " << pciAddressText(f.bus, f.device, f.function) << "  " << hex(f.vendorId, 4)
            << ":" << hex(f.deviceId, 4) << "  class " << classText(f) << "  rev "
            << hex(f.revisionId, 2) << "  (" << b.reason << ")\n";
    }
}

nlohmann::json pciBeyondToJson(const PciBeyond& beyond) {
    nlohmann::json j;
    j["source"] = beyond.source;
    j["looked"] = beyond.looked;
    j["functionsSeen"] = beyond.functionsSeen;
    j["functionsPerBusKept"] = kPciFormatFunctionsPerBus;
    j["lastBusKept"] = kPciFormatLastBus;
    j["outsideLibraryData"] = true;
    j["functions"] = nlohmann::json::array();
    for (const auto& b : beyond.beyond) {
        const PciFunctionSeen& f = b.function;
        j["functions"].push_back({{"address", pciAddressText(f.bus, f.device, f.function)},
                                  {"bus", f.bus},
                                  {"device", f.device},
                                  {"function", f.function},
                                  {"vendorId", f.vendorId},
                                  {"deviceId", f.deviceId},
                                  {"revisionId", f.revisionId},
                                  {"baseClass", f.baseClass},
                                  {"subClass", f.subClass},
                                  {"progIf", f.progIf},
                                  {"class", classText(f)},
                                  {"reason", b.reason}});
    }
    return j;
}

}  // namespace host
