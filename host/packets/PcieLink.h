// The PCI Express link of one function: its port type, what the link can do (Link
// Capabilities, and the speeds Link Capabilities 2 says it supports) and what it trained to
// (Link Status). Three sources give it: the PCI Express capability in the configuration bytes
// (a live machine's, a dump's, a machine file's), the kernel's sysfs attributes
// (max_link_speed, current_link_width, ...), and the configuration manager's PCI device
// properties. A register that was not read is unknown, never zero.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "contracts/PciConfigSpace.h"

namespace host {

// The port type of the capability register (bits 7:4), by its code.
enum class PciePortType : std::uint8_t {
    Endpoint = 0,
    LegacyEndpoint = 1,
    RootPort = 4,
    UpstreamPort = 5,
    DownstreamPort = 6,
    PcieToPciBridge = 7,
    PciToPcieBridge = 8,
    RootComplexEndpoint = 9,
    EventCollector = 10,
};

struct PcieLinkReading {
    // The capability register's port type code, where the source gives it.
    std::optional<std::uint8_t> portType;
    // Speeds are Link Status speed codes: 1 is 2.5 GT/s, 2 is 5, 3 is 8, 4 is 16, 5 is 32,
    // 6 is 64; widths are lanes. A current width of 0 is a link that did not train.
    std::optional<std::uint8_t> maxSpeed;
    std::optional<std::uint8_t> maxWidth;
    std::optional<std::uint8_t> currentSpeed;
    std::optional<std::uint8_t> currentWidth;
    // Link Capabilities 2's supported speeds, as speed codes, lowest first.
    std::optional<std::vector<std::uint8_t>> supportedSpeeds;
    // The data link layer is active, where the port reports it.
    std::optional<bool> linkActive;
};

enum class PcieCapabilityState : std::uint8_t {
    Read,         // the capability was found and its link registers read
    Absent,       // the function has no PCI Express capability
    NotReadable,  // the bytes that would hold it were not read
};

struct PcieCapabilityScan {
    PcieCapabilityState state = PcieCapabilityState::NotReadable;
    std::size_t offset = 0;  // of the capability, when found
    PcieLinkReading reading;
};

// The link registers of the PCI Express capability in `size` configuration bytes.
PcieCapabilityScan linkFromConfiguration(const std::uint8_t* config, std::size_t size);

// A type-1 header's secondary bus; nullopt for another header layout or bytes not read.
std::optional<std::uint8_t> secondaryBus(const std::uint8_t* config, std::size_t size);

// The kernel's words for a link speed ("8.0 GT/s PCIe", "2.5 GT/s", "Unknown") as a speed
// code; nullopt for one it does not name.
std::optional<std::uint8_t> speedFromSysfs(const std::string& text);
// A sysfs width ("16", "0") as lanes; nullopt for anything else.
std::optional<std::uint8_t> widthFromSysfs(const std::string& text);

// The configuration manager's DEVPKEY_PciDevice_DeviceType (its own numbering) as the
// capability's port type code; nullopt for conventional PCI and PCI-X.
std::optional<std::uint8_t> portTypeFromCfgmgr(std::uint32_t deviceType);

// "2.5", "5", "8", "16", "32", "64" (GT/s, as lspci writes them); nullopt for another code.
std::optional<std::string> speedText(std::uint8_t code);
// Transfers per second, in base units.
std::optional<double> speedTransfersPerSecond(std::uint8_t code);
// "endpoint", "root-port", ... for JSON and metrics; "type N" for a code without a name.
std::string portTypeName(std::uint8_t code);
// A root or downstream port: its link is the one to the function below it.
bool isDownstreamFacing(std::uint8_t portType);
// The port types without a link of their own (integrated endpoints, event collectors).
bool hasNoLink(std::uint8_t portType);

}  // namespace host
