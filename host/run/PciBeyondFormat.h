// The PCI functions a machine has beyond what the PCIInfo packet and group 36 can hold: the
// format keeps at most 15 functions a bus, on buses 0 to 4 of domain 0 (peers parse it so,
// and it stays so; the library reads no other domain). The host finds the machine's
// functions itself (PciListing.h), marks each as held or beyond the format, and lists those
// the format leaves out, apart from the library's data.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "formats/machine/HardwareAccess.h"
#include "host/names/PciIdDatabase.h"
#include "host/run/PciListing.h"

namespace host {

inline constexpr std::uint32_t kPciFormatLastBus = 4;
inline constexpr std::size_t kPciFormatFunctionsPerBus = 15;

struct PciFunctionBeyond {
    PciFunctionSeen function;
    // "bus 00 has more than 15 functions", "bus 07 is beyond bus 04", "domain 0001 is beyond
    // domain 0000"; empty for a function the format holds.
    std::string reason;
};

struct PciBeyond {
    std::string source;
    bool looked = false;
    std::size_t functionsSeen = 0;
    std::vector<PciFunctionBeyond> functions;  // every function seen, in the listing's order
    std::vector<PciFunctionBeyond> beyond;     // those the format leaves out
};

// The functions a machine file's hardwareAccess.pci answers for (none without one).
PciListing machineFilePciListing(const std::optional<machine::HardwareAccess>& hardware);

// In each bus's device and function order, the first 15 functions of buses 0 to 4 of domain
// 0 are held; every other function is beyond the format.
PciBeyond findPciBeyond(const PciListing& listing);

// From the machine file when the run has one (`simulated`), else from the live listing.
PciBeyond findPciBeyondFormat(const std::optional<machine::HardwareAccess>& hardware,
                              bool simulated);

// "00:1f.3": bus, device and function as lspci writes them.
std::string pciAddressText(std::uint32_t bus, unsigned device, unsigned function);
// "0000:00:1f.3": the domain too, as `lspci -D` writes it.
std::string pciDomainAddressText(const PciFunctionSeen& f);
// "00:1f.3" in domain 0, "0001:3b:00.0" in another.
std::string pciShortAddressText(const PciFunctionSeen& f);
// "0000", as lspci writes a domain.
std::string pciDomainText(std::uint32_t domain);

// The naming database's names of the functions beyond the format, by their `lspci -D`
// address (names::InventoryNames::beyond).
using PciBeyondNames = std::map<std::string, names::PciNames>;

// A section of the report, printed only when there is something beyond the format.
void printPciBeyond(const PciBeyond& beyond, const PciBeyondNames& names, std::ostream& out);
nlohmann::json pciBeyondToJson(const PciBeyond& beyond);
// Every function the host found, each marked as held in the library's data or not, with the
// reason and, beyond the format, its names (those held are named with the packet).
nlohmann::json pciFunctionsToJson(const PciBeyond& beyond, const PciBeyondNames& names);

}  // namespace host
