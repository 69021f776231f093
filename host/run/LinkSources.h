// The link readings of each PCI function, from the sources the host reads apart from the
// library: configuration bytes (a machine file's, a PCI dump's) and a configuration-manager
// recording's PCI device properties. The live sysfs attributes are read in
// host/system/SysfsPcieLinks.h.
#pragma once

#include <string>
#include <vector>

#include "formats/cfgmgr/CfgmgrDevice.h"
#include "formats/machine/HardwareAccess.h"
#include "host/run/LinkHealth.h"

namespace host {

// Every function of the space with the PCI Express capability its bytes hold.
LinkInputs linkInputsFromSpace(const machine::PciSpace& space, std::string source);

// One function's input from its configuration bytes.
LinkFunctionInput linkInputFromConfiguration(const LinkAddress& address, const std::uint8_t* config,
                                             std::size_t size);

// The present nodes of domain 0 placed as the emulated headers place them, with the link
// properties each gives; the port above a node is its parent node, where recorded.
LinkInputs linkInputsFromCfgmgr(const std::vector<CfgmgrDevice>& nodes, std::string source);

}  // namespace host
