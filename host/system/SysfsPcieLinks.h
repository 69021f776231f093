// The live machine's PCI Express links of domain 0 as Linux shows them. The kernel shows the
// link attributes (max_link_speed, max_link_width, current_link_speed, current_link_width)
// for exactly the functions in which it found a PCI Express capability: a function without
// them has none, and its configuration bytes are not read for one (a bridge's header type
// and secondary bus alone are). For the others, their configuration bytes
// (/sys/bus/pci/devices/0000:BB:DD.F/config; beyond the first 64 bytes only for a privileged
// reader) and, where those do not reach the capability, the attributes, readable by anyone.
// The port above each function is the folder its device folder sits in. Not looked at on
// other systems.
#pragma once

#include <string>

#include "host/run/LinkHealth.h"

namespace host {

LinkInputs sysfsLinkInputs(const std::string& root = "/sys");

}  // namespace host
