// A device node's PCI Express link as the configuration manager's unified properties give it:
// DEVPKEY_PciDevice_DeviceType, _CurrentLinkSpeed, _CurrentLinkWidth, _MaxLinkSpeed and
// _MaxLinkWidth (DEVPROP_TYPE_UINT32) and DEVPKEY_Device_Parent (DEVPROP_TYPE_STRING, UTF-16).
// The live source asks CM_Get_DevNode_PropertyW through `PropertyRead`; a test answers in
// its place. A property that is absent, of another type or of another size is left empty.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "formats/cfgmgr/CfgmgrDevice.h"

namespace cfgmgr {

// The properties asked for: the PCI device keys by their property IDs (pciprop.h), and the
// parent.
enum class NodeProperty : std::uint8_t {
    DeviceType,        // DEVPKEY_PciDevice_DeviceType, pid 1
    CurrentLinkSpeed,  // pid 9
    CurrentLinkWidth,  // pid 10
    MaxLinkSpeed,      // pid 11
    MaxLinkWidth,      // pid 12
    Parent,            // DEVPKEY_Device_Parent
};

inline constexpr std::uint32_t kDevpropTypeUint32 = 0x00000007;
inline constexpr std::uint32_t kDevpropTypeString = 0x00000012;

// Fills `type` and `bytes` with the property's type and value; false when it cannot be read.
using PropertyRead =
    std::function<bool(NodeProperty which, std::uint32_t& type, std::vector<std::uint8_t>& bytes)>;

// Adds the link properties and the parent that `read` gives to `device`.
void addLinkProperties(const PropertyRead& read, CfgmgrDevice& device);

}  // namespace cfgmgr
