// The live machine's PCI functions of every domain as Linux lists them in sysfs
// (/sys/bus/pci/devices/DDDD:BB:DD.F): each function's identity from the kernel's copy of it
// (modalias, revision), read without a configuration cycle; from the configuration file
// (config) only where those attributes are not there. Not looked at on other systems.
#pragma once

#include <string>

#include "host/run/PciListing.h"

namespace host {

PciListing sysfsPciListing(const std::string& root = "/sys");

}  // namespace host
