// The device nodes of the PCI enumerator as this Windows system's configuration manager
// lists them, with their IDs, location and allocated resources (Windows only).
#pragma once

#include <vector>

#include "formats/cfgmgr/CfgmgrDevice.h"

namespace cfgmgr {

// Every node that CM_Get_Device_ID_List lists for the enumerator "PCI"; empty when the list
// cannot be had.
std::vector<CfgmgrDevice> liveDevices();

}  // namespace cfgmgr
