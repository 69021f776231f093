#include "host/run/PciBeyondFormat.h"

#include <map>

#include "host/system/SysfsPciListing.h"

namespace host {

namespace {

// Lower-case hexadecimal digits, zero-filled to at least `digits` (printf's "%0*x"), written
// into the end of `end`'s buffer: the start of the digits. The address texts are made for
// every function of a listing, often more than once, so they take no detour through printf.
char* hexInto(char* end, unsigned value, int digits) {
    char* p = end;
    do {
        *--p = "0123456789abcdef"[value & 0xF];
        value >>= 4;
        --digits;
    } while (value != 0);
    while (digits-- > 0) *--p = '0';
    return p;
}

std::string hex(unsigned value, int digits) {
    char text[16];
    return std::string(hexInto(text + sizeof text, value, digits), text + sizeof text);
}

// "bb:dd.f" at the end of a buffer of at least 16 characters; the start of the text.
char* addressInto(char* end, std::uint32_t bus, unsigned device, unsigned function) {
    char* p = hexInto(end, function, 1);
    *--p = '.';
    p = hexInto(p, device, 2);
    *--p = ':';
    return hexInto(p, bus, 2);
}

std::string classText(const PciFunctionSeen& f) {
    return hex(f.baseClass, 2) + "." + hex(f.subClass, 2) + "." + hex(f.progIf, 2);
}

// The fields every JSON listing of a function gives, at the address the listing writes.
nlohmann::json functionToJson(const PciFunctionSeen& f, const std::string& address) {
    return {{"address", address},     {"domain", f.domain},         {"bus", f.bus},
            {"device", f.device},     {"function", f.function},     {"vendorId", f.vendorId},
            {"deviceId", f.deviceId}, {"revisionId", f.revisionId}, {"baseClass", f.baseClass},
            {"subClass", f.subClass}, {"progIf", f.progIf},         {"class", classText(f)}};
}

}  // namespace

std::string pciAddressText(std::uint32_t bus, unsigned device, unsigned function) {
    char text[32];
    return std::string(addressInto(text + sizeof text, bus, device, function), text + sizeof text);
}

std::string pciDomainText(std::uint32_t domain) {
    return hex(domain, 4);
}

std::string pciDomainAddressText(const PciFunctionSeen& f) {
    char text[48];
    char* p = addressInto(text + sizeof text, f.bus, f.device, f.function);
    *--p = ':';
    return std::string(hexInto(p, f.domain, 4), text + sizeof text);
}

std::string pciShortAddressText(const PciFunctionSeen& f) {
    return f.domain == 0 ? pciAddressText(f.bus, f.device, f.function) : pciDomainAddressText(f);
}

PciListing machineFilePciListing(const std::optional<machine::HardwareAccess>& hardware) {
    PciListing listing;
    listing.source = "the machine file";
    listing.looked = true;
    if (!hardware || !hardware->available || !hardware->pci) return listing;
    const machine::PciSpace& space = *hardware->pci;
    listing.functions.reserve(space.functions.size());
    // The functions that answer a query with their bytes (pciQuery's Present), read in place.
    for (const auto& [address, bytes] : space.functions) {
        if (space.failing.count(address) || !space.buses.count(address.bus)) continue;
        listing.functions.push_back(
            functionFromHeader(0, address.bus, address.device, address.function, bytes));
    }
    return listing;  // the map keeps bus, device, function order
}

PciBeyond findPciBeyond(const PciListing& listing) {
    PciBeyond out;
    out.source = listing.source;
    out.looked = listing.looked;
    out.functionsSeen = listing.functions.size();
    std::map<std::pair<std::uint32_t, std::uint32_t>, std::size_t> perBus;
    out.functions.reserve(listing.functions.size());
    // A listing comes bus by bus: the count and the reason of the bus before serve until the
    // bus changes (a reason depends on the domain and bus alone, once it applies).
    std::pair<std::uint32_t, std::uint32_t> bus;
    std::size_t* onBus = nullptr;
    std::string busReason;
    for (const PciFunctionSeen& f : listing.functions) {
        if (!onBus || bus != std::make_pair(f.domain, f.bus)) {
            bus = {f.domain, f.bus};
            onBus = &perBus[bus];
            busReason.clear();
        }
        const std::size_t nth = ++*onBus;
        const bool left =
            f.domain != 0 || f.bus > kPciFormatLastBus || nth > kPciFormatFunctionsPerBus;
        if (left && busReason.empty()) {
            if (f.domain != 0)
                busReason =
                    "domain " + pciDomainText(f.domain) + " is beyond domain " + pciDomainText(0);
            else if (f.bus > kPciFormatLastBus)
                busReason = "bus " + hex(f.bus, 2) + " is beyond bus " + hex(kPciFormatLastBus, 2);
            else
                busReason = "bus " + hex(f.bus, 2) + " has more than " +
                            std::to_string(kPciFormatFunctionsPerBus) + " functions";
        }
        out.functions.push_back({f, left ? busReason : std::string()});
        if (left) out.beyond.push_back(out.functions.back());
    }
    return out;
}

PciBeyond findPciBeyondFormat(const std::optional<machine::HardwareAccess>& hardware,
                              bool simulated) {
    return findPciBeyond(simulated ? machineFilePciListing(hardware) : sysfsPciListing());
}

void printPciBeyond(const PciBeyond& beyond, const PciBeyondNames& names, std::ostream& out) {
    if (beyond.beyond.empty()) return;
    std::map<std::pair<std::uint32_t, std::uint32_t>, std::size_t> perBus;
    for (const auto& b : beyond.beyond) ++perBus[{b.function.domain, b.function.bus}];
    out << "\nPCI functions beyond the library's data (" << beyond.beyond.size() << " of "
        << beyond.functionsSeen << "; the PCIInfo packet and group 36 hold at most "
        << kPciFormatFunctionsPerBus << " functions a bus, on buses 0 to " << kPciFormatLastBus
        << " of domain " << pciDomainText(0) << "):\n";
    out << "  found by the host in " << beyond.source << "; not in the packet, not in the bag\n";
    out << "  in the library's data: " << beyond.functionsSeen - beyond.beyond.size()
        << " (with the PCIInfo packet below); beyond it: " << beyond.beyond.size() << '\n';
    out << "  left out:";
    bool first = true;
    for (const auto& [at, count] : perBus) {
        out << (first ? " " : ", ") << count << " on bus "
            << (at.first ? pciDomainText(at.first) + ":" : "") << hex(at.second, 2);
        first = false;
    }
    out << '\n';
    for (const auto& b : beyond.beyond) {
        const PciFunctionSeen& f = b.function;
        out << "  " << pciShortAddressText(f) << "  " << hex(f.vendorId, 4) << ":"
            << hex(f.deviceId, 4) << "  class " << classText(f) << "  rev " << hex(f.revisionId, 2)
            << "  (" << b.reason << ")\n";
        const auto named = names.find(pciDomainAddressText(f));
        if (named != names.end() && (named->second.vendor || named->second.device))
            out << "    " << named->second.vendor.value_or("Unknown vendor") << " "
                << named->second.device.value_or("Device " + hex(f.deviceId, 4)) << '\n';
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
        nlohmann::json one = functionToJson(b.function, pciShortAddressText(b.function));
        one["reason"] = b.reason;
        j["functions"].push_back(std::move(one));
    }
    return j;
}

nlohmann::json pciFunctionsToJson(const PciBeyond& beyond, const PciBeyondNames& names) {
    nlohmann::json j;
    j["source"] = beyond.source;
    j["looked"] = beyond.looked;
    j["count"] = beyond.functions.size();
    j["inLibraryData"] = beyond.functions.size() - beyond.beyond.size();
    j["beyondFormat"] = beyond.beyond.size();
    j["functions"] = nlohmann::json::array();
    for (const auto& b : beyond.functions) {
        const PciFunctionSeen& f = b.function;
        nlohmann::json one = functionToJson(f, pciDomainAddressText(f));
        one["inLibraryData"] = b.reason.empty();
        one["reason"] = b.reason.empty() ? nlohmann::json(nullptr) : nlohmann::json(b.reason);
        one["subsystemVendorId"] =
            f.subsystem ? nlohmann::json(f.subsystem->first) : nlohmann::json(nullptr);
        one["subsystemId"] =
            f.subsystem ? nlohmann::json(f.subsystem->second) : nlohmann::json(nullptr);
        one["names"] = nullptr;
        if (const auto named = names.find(pciDomainAddressText(f));
            !b.reason.empty() && named != names.end()) {
            auto text = [](const std::optional<std::string>& t) {
                return t ? nlohmann::json(*t) : nlohmann::json(nullptr);
            };
            one["names"] = {{"vendor", text(named->second.vendor)},
                            {"device", text(named->second.device)}};
        }
        j["functions"].push_back(std::move(one));
    }
    return j;
}

}  // namespace host
