#include "host/run/LinkSources.h"

#include <map>

namespace host {

namespace {

// Bus in bits 0-7 of the bus number (the segment above them: only segment 0 is kept), device
// in the upper word of the address, function in the lower; as the emulated headers place a
// node (docs/cfgmgr-recording.md).
constexpr std::uint32_t kBusBits = 0xFF;
constexpr unsigned kSegmentShift = 8;
constexpr unsigned kDeviceShift = 16;
constexpr std::uint32_t kFunctionBits = 0xFFFF;
constexpr std::uint32_t kLastDevice = 31;
constexpr std::uint32_t kLastFunction = 7;

std::optional<LinkAddress> place(const CfgmgrDevice& node) {
    if (!node.present || !node.busNumber || !node.address) return std::nullopt;
    if ((*node.busNumber >> kSegmentShift) != 0) return std::nullopt;
    const std::uint32_t device = *node.address >> kDeviceShift;
    const std::uint32_t function = *node.address & kFunctionBits;
    if (device > kLastDevice || function > kLastFunction) return std::nullopt;
    return LinkAddress{*node.busNumber & kBusBits, static_cast<std::uint8_t>(device),
                       static_cast<std::uint8_t>(function)};
}

std::optional<std::uint8_t> byte(const std::optional<std::uint32_t>& v) {
    if (!v || *v > 0xFF) return std::nullopt;
    return static_cast<std::uint8_t>(*v);
}

}  // namespace

LinkFunctionInput linkInputFromConfiguration(const LinkAddress& address, const std::uint8_t* config,
                                             std::size_t size) {
    LinkFunctionInput f;
    f.address = address;
    f.secondaryBus = secondaryBus(config, size);
    const PcieCapabilityScan scan = linkFromConfiguration(config, size);
    f.state = scan.state;
    f.reading = scan.reading;
    return f;
}

LinkInputs linkInputsFromSpace(const machine::PciSpace& space, std::string source) {
    LinkInputs in;
    in.source = std::move(source);
    for (const auto& [address, bytes] : space.functions) {
        if (!space.buses.count(address.bus) || space.failing.count(address)) continue;
        in.functions.push_back(linkInputFromConfiguration(
            {address.bus, address.device, address.function}, bytes.data(), bytes.size()));
    }
    std::size_t cut = 0;
    for (const LinkFunctionInput& f : in.functions)
        if (f.state == PcieCapabilityState::NotReadable) ++cut;
    if (cut > 0)
        in.unreadable = "no verdict for " + std::to_string(cut) + " function" +
                        (cut == 1 ? "" : "s") +
                        " whose configuration bytes end before the capability list does";
    return in;
}

LinkInputs linkInputsFromCfgmgr(const std::vector<CfgmgrDevice>& nodes, std::string source) {
    LinkInputs in;
    in.source = std::move(source);
    std::map<std::string, LinkAddress> byInstance;
    std::map<LinkAddress, const CfgmgrDevice*> placed;
    for (const CfgmgrDevice& node : nodes) {
        const auto at = place(node);
        if (!at || placed.count(*at)) continue;  // of two at one place, the first counts
        placed.emplace(*at, &node);
        byInstance.emplace(node.instanceId, *at);
    }
    for (const auto& [at, node] : placed) {
        LinkFunctionInput f;
        f.address = at;
        auto parent = byInstance.find(node->parent);
        if (parent != byInstance.end()) f.parent = parent->second;
        const bool anyLink = node->maxLinkSpeed || node->maxLinkWidth || node->currentLinkSpeed ||
                             node->currentLinkWidth;
        if (node->deviceType) f.reading.portType = portTypeFromCfgmgr(*node->deviceType);
        f.reading.maxSpeed = byte(node->maxLinkSpeed);
        f.reading.maxWidth = byte(node->maxLinkWidth);
        f.reading.currentSpeed = byte(node->currentLinkSpeed);
        f.reading.currentWidth = byte(node->currentLinkWidth);
        // A device type that is conventional PCI or PCI-X has no PCI Express capability; a
        // node that gives neither type nor link properties was not asked for them.
        if (anyLink)
            f.state = PcieCapabilityState::Read;
        else if (node->deviceType && !f.reading.portType)
            f.state = PcieCapabilityState::Absent;
        else if (node->deviceType && f.reading.portType && hasNoLink(*f.reading.portType))
            f.state = PcieCapabilityState::Read;
        else
            f.state = PcieCapabilityState::NotReadable;
        in.functions.push_back(std::move(f));
    }
    return in;
}

}  // namespace host
