// The live machine's PCI functions of domain 0 as Linux lists them in sysfs
// (/sys/bus/pci/devices/0000:BB:DD.F/config); not looked at on other systems.
#pragma once

#include <string>

#include "host/run/PciListing.h"

namespace host {

PciListing sysfsPciListing(const std::string& root = "/sys");

}  // namespace host
