/*
 * Brings three notations for a PCI Express link to the capability register's own codes, so that
 * readings from different sources can be compared and printed alike. linkFromConfiguration decodes
 * raw configuration bytes in stages and returns early with what it has so far, while the sysfs and
 * configuration manager converters take one value each and give nullopt for one they cannot map. A
 * single speed table serves both directions: code to text or rate, and sysfs rate back to code.
 * The functions keep no state between calls.
 */
#include "host/packets/PcieLink.h"

#include <cctype>
#include <cstdlib>

#include "base/ByteOrder.h"

namespace host {

namespace {

struct SpeedName {
    std::uint8_t code;
    const char* text;
    double transfers;
};

// The Link Status speed codes and the rates they stand for.
constexpr SpeedName kSpeeds[] = {
    {1, "2.5", 2.5e9}, {2, "5", 5e9},   {3, "8", 8e9},
    {4, "16", 16e9},   {5, "32", 32e9}, {6, "64", 64e9},
};

// Null for a code outside the table, such as 0 or 7; callers turn that into nullopt. The pointer
// stays valid because the table has static storage.
const SpeedName* speed(std::uint8_t code) {
    for (const SpeedName& s : kSpeeds)
        if (s.code == code) return &s;
    return nullptr;
}

// Strips every kind of white space, so the newline that ends a sysfs attribute goes too. Text made
// only of white space comes back empty.
std::string trimmed(const std::string& text) {
    std::size_t b = 0, e = text.size();
    while (b < e && std::isspace(static_cast<unsigned char>(text[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(text[e - 1]))) --e;
    return text.substr(b, e - b);
}

}  // namespace

PcieCapabilityScan linkFromConfiguration(const std::uint8_t* config, std::size_t size) {
    PcieCapabilityScan scan;
    bool complete = false;
    const std::optional<std::size_t> at =
        pcie::findCapability(config, size, pcie::kCapabilityIdExpress, complete);
    // Without a capability, `complete` tells a list searched to its end (Absent) from one that ran
    // out of bytes (NotReadable).
    if (!at) {
        scan.state = complete ? PcieCapabilityState::Absent : PcieCapabilityState::NotReadable;
        return scan;
    }
    // Set before the length check, so a capability that is cut off still reports where it starts
    // while its state stays at the default NotReadable.
    scan.offset = *at;
    // The link registers end with Link Status; a capability cut off before them is unread.
    if (*at + pcie::kLinkStatus + 2 > size) return scan;
    // Set before the port type is looked at: an integrated endpoint counts as Read, with its port
    // type filled and the link fields left unknown.
    scan.state = PcieCapabilityState::Read;
    const std::uint8_t* cap = config + *at;
    const std::uint16_t capabilities = le::get16(cap, pcie::kExpressCapabilities);
    const unsigned version = capabilities & pcie::kExpressVersion;
    PcieLinkReading& r = scan.reading;
    // A capabilities register of 0x0042 gives version 2 and port type 4, a root port.
    r.portType = static_cast<std::uint8_t>((capabilities & pcie::kExpressPortType) >>
                                           pcie::kExpressPortTypeShift);
    if (hasNoLink(*r.portType)) return scan;  // the link registers are reserved
    const std::uint32_t linkCap = le::get32(cap, pcie::kLinkCapabilities);
    const std::uint16_t linkSta = le::get16(cap, pcie::kLinkStatus);
    // Speed and width share the low bits of both registers: low bits 0x103 are speed code 3 (8
    // GT/s) and a width of 16 lanes.
    r.maxSpeed = static_cast<std::uint8_t>(linkCap & pcie::kLinkCapSpeed);
    r.maxWidth =
        static_cast<std::uint8_t>((linkCap & pcie::kLinkCapWidth) >> pcie::kLinkCapWidthShift);
    r.currentSpeed = static_cast<std::uint8_t>(linkSta & pcie::kLinkStaSpeed);
    r.currentWidth =
        static_cast<std::uint8_t>((linkSta & pcie::kLinkStaWidth) >> pcie::kLinkStaWidthShift);
    // A port that cannot report the data link layer leaves linkActive unset, which is different
    // from a link reported as down.
    if (linkCap & pcie::kLinkCapActiveReporting)
        r.linkActive = (linkSta & pcie::kLinkStaDataLinkActive) != 0;
    // A version 1 capability does not define this register, so its bytes must not be taken for
    // speeds. supportedSpeeds then stays nullopt, whereas a register that was read with no bit set
    // gives an empty list.
    if (version >= 2 && *at + pcie::kLinkCapabilities2End <= size) {
        const std::uint32_t vector =
            (le::get32(cap, pcie::kLinkCapabilities2) & pcie::kLinkCap2Speeds) >>
            pcie::kLinkCap2SpeedsShift;
        std::vector<std::uint8_t> speeds;
        // Bit n-1 stands for speed code n, so a vector of 0x0F gives codes 1, 2, 3 and 4. Code 7
        // can be listed here although the speed table has no entry for it.
        for (std::uint8_t code = 1; code <= 7; ++code)
            if (vector & (1u << (code - 1))) speeds.push_back(code);
        r.supportedSpeeds = std::move(speeds);
    }
    return scan;
}

std::optional<std::uint8_t> secondaryBus(const std::uint8_t* config, std::size_t size) {
    // The header type lies below the secondary bus number, so this one length check covers both
    // reads.
    if (!config || size <= pcie::kSecondaryBus) return std::nullopt;
    if ((config[pcie::kHeaderType] & pcie::kHeaderLayout) != pcie::kHeaderLayoutBridge)
        return std::nullopt;
    return config[pcie::kSecondaryBus];
}

std::optional<std::uint8_t> speedFromSysfs(const std::string& text) {
    // "2.5 GT/s PCIe", "8.0 GT/s PCIe" (newer kernels), "5 GT/s" (older ones), "Unknown".
    const std::string t = trimmed(text);
    const std::size_t unit = t.find(" GT/s");
    if (unit == std::string::npos || unit == 0) return std::nullopt;
    const std::string number = t.substr(0, unit);
    for (char c : number)
        if (!std::isdigit(static_cast<unsigned char>(c)) && c != '.') return std::nullopt;
    // "8" and "8.0" parse to the same number. The rates in the table are exactly representable as
    // doubles, so comparing with == works: 2.5 * 1e9 is exactly 2.5e9.
    const double gts = std::strtod(number.c_str(), nullptr);
    for (const SpeedName& s : kSpeeds)
        if (s.transfers == gts * 1e9) return s.code;
    return std::nullopt;
}

std::optional<std::uint8_t> widthFromSysfs(const std::string& text) {
    const std::string t = trimmed(text);
    // Two digits keep the value at 99 or less, so the cast to eight bits loses nothing. "0" is a
    // valid answer, the width of a link that did not train.
    if (t.empty() || t.size() > 2) return std::nullopt;
    for (char c : t)
        if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
    return static_cast<std::uint8_t>(std::atoi(t.c_str()));
}

// The two numberings overlap but disagree, so a value must go through this table: 8 is a root port
// here and becomes code 4, while code 8 of the capability is a PCI to PCI Express bridge.
std::optional<std::uint8_t> portTypeFromCfgmgr(std::uint32_t deviceType) {
    // DevProp_PciDevice_DeviceType_* and _BridgeType_*: 2 endpoint, 3 legacy endpoint, 4
    // integrated endpoint, 8 root port, 9 upstream, 10 downstream, 11 to PCI-X, 12 from PCI-X.
    switch (deviceType) {
        case 2:
            return static_cast<std::uint8_t>(PciePortType::Endpoint);
        case 3:
            return static_cast<std::uint8_t>(PciePortType::LegacyEndpoint);
        case 4:
            return static_cast<std::uint8_t>(PciePortType::RootComplexEndpoint);
        case 8:
            return static_cast<std::uint8_t>(PciePortType::RootPort);
        case 9:
            return static_cast<std::uint8_t>(PciePortType::UpstreamPort);
        case 10:
            return static_cast<std::uint8_t>(PciePortType::DownstreamPort);
        case 11:
            return static_cast<std::uint8_t>(PciePortType::PcieToPciBridge);
        case 12:
            return static_cast<std::uint8_t>(PciePortType::PciToPcieBridge);
        default:
            return std::nullopt;
    }
}

std::optional<std::string> speedText(std::uint8_t code) {
    const SpeedName* s = speed(code);
    if (!s) return std::nullopt;
    return std::string(s->text);
}

std::optional<double> speedTransfersPerSecond(std::uint8_t code) {
    const SpeedName* s = speed(code);
    if (!s) return std::nullopt;
    return s->transfers;
}

// The switch has no default, so a code without an enumerator leaves it and is named by number: 2
// gives "type 2".
std::string portTypeName(std::uint8_t code) {
    switch (static_cast<PciePortType>(code)) {
        case PciePortType::Endpoint:
            return "endpoint";
        case PciePortType::LegacyEndpoint:
            return "legacy-endpoint";
        case PciePortType::RootPort:
            return "root-port";
        case PciePortType::UpstreamPort:
            return "upstream-port";
        case PciePortType::DownstreamPort:
            return "downstream-port";
        case PciePortType::PcieToPciBridge:
            return "pcie-to-pci-bridge";
        case PciePortType::PciToPcieBridge:
            return "pci-to-pcie-bridge";
        case PciePortType::RootComplexEndpoint:
            return "root-complex-endpoint";
        case PciePortType::EventCollector:
            return "event-collector";
    }
    return "type " + std::to_string(code);
}

bool isDownstreamFacing(std::uint8_t portType) {
    return portType == static_cast<std::uint8_t>(PciePortType::RootPort) ||
           portType == static_cast<std::uint8_t>(PciePortType::DownstreamPort);
}

bool hasNoLink(std::uint8_t portType) {
    return portType == static_cast<std::uint8_t>(PciePortType::RootComplexEndpoint) ||
           portType == static_cast<std::uint8_t>(PciePortType::EventCollector);
}

}  // namespace host
