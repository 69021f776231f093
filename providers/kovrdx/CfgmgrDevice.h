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
};
