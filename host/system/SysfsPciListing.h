// The live machine's PCI functions of every domain as Linux lists them in sysfs
// (/sys/bus/pci/devices/DDDD:BB:DD.F/config); not looked at on other systems.
#pragma once

#include <string>

#include "host/run/PciListing.h"

namespace host {

PciListing sysfsPciListing(const std::string& root = "/sys");

}  // namespace host
