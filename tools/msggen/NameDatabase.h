// Vendor and manufacturer names read from the naming databases that Debian ships: pci.ids
// (PCI vendor IDs) and pnp.ids (three-letter EISA/PnP manufacturer codes).
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace msggen {

// Vendor ID -> name, from the vendor lines of a pci.ids file ("1002  Name"); device,
// subsystem and class lines are skipped. `version` receives the file's "Version:" comment,
// if it has one. False when the file cannot be read.
bool readPciIds(const std::string& path, std::map<std::uint16_t, std::string>& vendors,
                std::string& version);

// Code -> name, from the lines of a pnp.ids file ("ACC<TAB>Name"). False when the file
// cannot be read.
bool readPnpIds(const std::string& path, std::map<std::string, std::string>& makers);

}  // namespace msggen
