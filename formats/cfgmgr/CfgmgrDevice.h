// What the configuration manager tells of one device node of the PCI enumerator: the
// properties that an emulated configuration header is made from. A property that cannot be
// read (absent, of the wrong type or size) is left empty, as the node would show it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct CfgmgrRange {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    bool operator==(const CfgmgrRange&) const = default;
};

struct CfgmgrDevice {
    std::string instanceId;                  // as CM_Get_Device_ID_List lists it
    bool present = true;                     // CM_Locate_DevNode finds a node for it
    std::vector<std::string> hardwareIds;    // CM_DRP_HARDWAREID
    std::vector<std::string> compatibleIds;  // CM_DRP_COMPATIBLEIDS
    std::optional<std::uint32_t> busNumber;  // CM_DRP_BUSNUMBER
    std::optional<std::uint32_t> address;    // CM_DRP_ADDRESS: device << 16 | function
    // The allocated configuration.
    std::vector<std::uint32_t> irqs;
    std::vector<CfgmgrRange> ports;
    std::vector<CfgmgrRange> memory;
    // A PCI Express function's link, from the PCI device properties (DEVPKEY_PciDevice_*):
    // the device type in the configuration manager's own numbering, speeds as Link Status
    // speed codes (1 is 2.5 GT/s, 2 is 5, 3 is 8, ...) and widths in lanes. The host reads
    // them; the emulated header does not carry them.
    std::optional<std::uint32_t> deviceType;        // DEVPKEY_PciDevice_DeviceType
    std::optional<std::uint32_t> currentLinkSpeed;  // DEVPKEY_PciDevice_CurrentLinkSpeed
    std::optional<std::uint32_t> currentLinkWidth;  // DEVPKEY_PciDevice_CurrentLinkWidth
    std::optional<std::uint32_t> maxLinkSpeed;      // DEVPKEY_PciDevice_MaxLinkSpeed
    std::optional<std::uint32_t> maxLinkWidth;      // DEVPKEY_PciDevice_MaxLinkWidth
    std::string parent;                             // DEVPKEY_Device_Parent: an instance ID
};
