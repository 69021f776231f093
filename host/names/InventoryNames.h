// The names a person knows the inventory's parts by, from the system's naming databases:
// for each PCI function its vendor, device, subsystem, class, sub-class and programming
// interface as lspci prints them (pci.ids), for each EISA slot its manufacturer (pnp.ids).
// They stand beside the library's own texts, which are left as they are.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "host/names/PciIdDatabase.h"
#include "host/names/PnpIdDatabase.h"

namespace names {

// Where the databases are looked for: a file the user named, else the system's places in
// order (on Windows, which has none, the files the archive ships beside the host).
struct DatabaseFiles {
    std::string pciIds, pnpIds;  // named by the user, or empty
    std::vector<std::string> pciPlaces, pnpPlaces;
};
DatabaseFiles systemDatabaseFiles();

struct PciFunctionNames {
    std::optional<std::uint8_t> function;  // known when the device could be asked
    std::optional<std::pair<std::uint16_t, std::uint16_t>> subsystem;
    PciNames names;
};

// A PCI function the host found itself beyond the library's data, to be named as well.
struct FunctionToName {
    std::string address;  // its key in InventoryNames::beyond
    std::uint16_t vendorId = 0, deviceId = 0;
    std::uint8_t baseClass = 0, subClass = 0, progIf = 0;
    std::optional<std::pair<std::uint16_t, std::uint16_t>> subsystem;
};

struct InventoryNames {
    std::string pciDatabase, pnpDatabase;           // the files read, or empty
    std::map<std::uint32_t, PciFunctionNames> pci;  // by the function's DMI row
    std::map<std::string, PciNames> beyond;         // by the FunctionToName's address
    std::map<std::uint32_t, std::string> eisa;      // by the slot's DMI row
    std::vector<std::string> notes;                 // a database not found or not read
};

// What one PCI function answers that its names need: its IDs, and its subsystem IDs where
// the function gives them.
struct FunctionAnswer {
    std::uint16_t vendorId = 0, deviceId = 0;
    std::optional<std::pair<std::uint16_t, std::uint16_t>> subsystem;
};

// The answer of one PCI function (bus, device, function), nullopt when it is absent; a null
// source when the functions cannot be asked.
using ConfigSource =
    std::function<std::optional<FunctionAnswer>(std::uint32_t, std::uint32_t, std::uint32_t)>;

// Names for the functions of a decoded PCIInfo packet and the slots of a decoded EISAInfo
// packet (either may be null), and for the functions beyond the packet.
InventoryNames nameInventory(const DatabaseFiles& files, const nlohmann::json* pciDecoded,
                             const nlohmann::json* eisaDecoded, const ConfigSource& config,
                             const std::vector<FunctionToName>& beyond = {});

// The subsystem IDs a function's configuration bytes give, where lspci finds them (the
// header of types 0 and 2, a bridge's subsystem capability); null when there are none.
std::optional<std::pair<std::uint16_t, std::uint16_t>> subsystemIds(
    const std::vector<std::uint8_t>& config);

// A function's answer from its configuration bytes as the driver gives them; nullopt when
// they are too few to hold its IDs.
std::optional<FunctionAnswer> answerFromConfiguration(const std::vector<std::uint8_t>& config);

// Adds the names to the decoded packets' JSON: each PCI function gets "function",
// "subsystemVendorId", "subsystemId" and "names"; each EISA slot "manufacturerName".
void addPciNames(nlohmann::json& decoded, const InventoryNames& names);
void addEisaNames(nlohmann::json& decoded, const InventoryNames& names);

// The readable lines: one per function as lspci shows it, one per EISA slot.
void printPciNames(const nlohmann::json& decoded, const InventoryNames& names, std::ostream& out);
void printEisaNames(const nlohmann::json& decoded, const InventoryNames& names, std::ostream& out);

}  // namespace names
