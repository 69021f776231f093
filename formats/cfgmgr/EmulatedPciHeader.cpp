/*
 * Builds the 64-byte headers in three passes over a map keyed by place. The first gives each
 * usable node a header from its IDs and resources, the second sets the multi-function bit where
 * neighbours in the map share a device, and the third fills in bridge bus numbers by walking up
 * each node's parents. The order matters, since the later passes rely on the places and header
 * types that the first one wrote. pciHeaders keeps segment 0 of the result and drops the segment
 * from the key.
 */
#include "formats/cfgmgr/EmulatedPciHeader.h"

#include <cctype>
#include <optional>
#include <string>
#include <unordered_map>

#include "base/ByteOrder.h"
#include "contracts/HardwareAccessQuery.h"
#include "formats/cfgmgr/PciIdentity.h"

namespace emulated {

namespace {

constexpr std::uint32_t kBusMask = 0xFF;
constexpr unsigned kSegmentShift = 8;
constexpr std::uint32_t kLastDevice = 31;
constexpr std::uint32_t kLastFunction = 7;
constexpr std::uint32_t kIrqLimit = 256;
constexpr std::uint16_t kNoVendor = 0xFFFF;

constexpr std::uint16_t kCommandIoSpace = 0x0001;
constexpr std::uint16_t kCommandMemorySpace = 0x0002;

constexpr std::size_t kPrimaryBus = 0x18;
constexpr std::size_t kSecondaryBus = 0x19;
constexpr std::size_t kSubordinateBus = 0x1A;

constexpr std::uint8_t kClassBridge = 0x06;
constexpr std::uint8_t kSubClassPciBridge = 0x04;
constexpr std::uint8_t kSubClassCardBusBridge = 0x07;

// Splits the two location values: BusNumber 0x0102 gives segment 1, bus 2, and Address 0x00140000
// gives device 20, function 0. A missing value, or a device or function past its limit, gives no
// place, and the node then gets no header.
std::optional<SegmentPlace> placeOf(const CfgmgrDevice& node) {
    if (!node.busNumber || !node.address) return std::nullopt;
    std::uint32_t device = *node.address >> 16, function = *node.address & 0xFFFF;
    if (device > kLastDevice || function > kLastFunction) return std::nullopt;
    SegmentPlace at;
    at.first = *node.busNumber >> kSegmentShift;
    machine::PciAddress& place = at.second;
    place.bus = *node.busNumber & kBusMask;
    place.device = static_cast<std::uint8_t>(device);
    place.function = static_cast<std::uint8_t>(function);
    return at;
}

// The layout can be told only from base class and sub-class together, so a class code of fewer
// than 4 digits falls back to type 0.
std::uint8_t headerTypeOf(const PciIdentity& id) {
    if (id.classDigits < 4 || id.baseClass != kClassBridge) return 0;
    if (id.subClass == kSubClassPciBridge) return kHeaderTypeBridge;
    if (id.subClass == kSubClassCardBusBridge) return kHeaderTypeCardBus;
    return 0;
}

machine::Bytes headerOf(const CfgmgrDevice& node, const PciIdentity& id) {
    machine::Bytes header(kHeaderSize, 0);
    std::uint8_t* h = header.data();
    le::put16(h, pciconfig::kVendorId, *id.vendorId);
    le::put16(h, pciconfig::kDeviceId, *id.deviceId);
    std::uint16_t command = 0;
    if (!node.ports.empty()) command |= kCommandIoSpace;
    if (!node.memory.empty()) command |= kCommandMemorySpace;
    le::put16(h, pciconfig::kCommand, command);
    h[pciconfig::kRevisionId] = id.revisionId.value_or(0);
    h[pciconfig::kProgIf] = id.progIf;
    h[pciconfig::kSubClass] = id.subClass;
    h[pciconfig::kBaseClass] = id.baseClass;
    std::uint8_t type = headerTypeOf(id);
    h[pciconfig::kHeaderType] = type;
    if (type == 0 && id.subsystemVendorId) {
        le::put16(h, pciconfig::kSubsystemVendorId, *id.subsystemVendorId);
        le::put16(h, pciconfig::kSubsystemId, *id.subsystemId);
    }
    // The register is one byte, so numbers from 256 up are skipped rather than cut short: IRQs 300
    // and 16 give 16. With none below 256 the byte stays 0.
    for (std::uint32_t irq : node.irqs)
        if (irq < kIrqLimit) {
            h[pciconfig::kInterruptLine] = static_cast<std::uint8_t>(irq);
            break;
        }
    return header;
}

// Instance IDs are compared without regard to case, as the configuration manager does.
std::string idKey(const std::string& id) {
    std::string key = id;
    for (char& c : key) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return key;
}

// Each PCI-to-PCI bridge's bus numbers from the device tree: its own bus (primary), the
// lowest bus of the nodes whose parent it is (secondary) and the highest bus of every node
// below it (subordinate). A bridge with no node below it keeps 0 in all three: the tree does
// not tell which bus it would give a card.
void addBridgeBuses(const std::vector<CfgmgrDevice>& nodes,
                    std::map<SegmentPlace, machine::Bytes>& headers) {
    // The node that counts for each instance ID, and where it sits.
    std::unordered_map<std::string, const CfgmgrDevice*> byId;
    // Both maps point into nodes, which must stay unchanged while they are in use. Absent nodes
    // get no place here, but byId keeps them so that a walk can pass through them; of nodes with
    // the same instance ID it keeps the first.
    std::unordered_map<const CfgmgrDevice*, SegmentPlace> placed;
    for (const CfgmgrDevice& node : nodes) {
        byId.emplace(idKey(node.instanceId), &node);
        if (!node.present) continue;
        if (auto place = placeOf(node)) placed.emplace(&node, *place);
    }
    struct Buses {
        // 0x100 lies above every bus number and so means that no direct child has been seen.
        unsigned secondary = 0x100, subordinate = 0;
    };
    std::map<SegmentPlace, Buses> bridges;
    for (const auto& [node, place] : placed) {
        if (!headers.count(place)) continue;
        // Climbs from this node towards the root and reports its bus to each bridge on the way.
        // For a bridge on bus 0 with a child on bus 2 and a grandchild on bus 5, secondary becomes
        // 2 and subordinate 5.
        const CfgmgrDevice* above = node;
        bool direct = true;
        // A tree has no loop; a recording may: the walk stops after as many steps as nodes.
        for (std::size_t steps = 0; steps < nodes.size() && !above->parent.empty(); ++steps) {
            auto parent = byId.find(idKey(above->parent));
            if (parent == byId.end()) break;
            above = parent->second;
            auto at = placed.find(above);
            // Bus numbers count within one segment, so an ancestor in another segment is passed
            // over, though the climb goes on.
            if (at != placed.end() && at->second.first == place.first) {
                auto header = headers.find(at->second);
                // The multi-function bit may already be set here, hence the mask: 0x81 is still a
                // bridge.
                if (header != headers.end() &&
                    (header->second[pciconfig::kHeaderType] & 0x7F) == kHeaderTypeBridge) {
                    Buses& b = bridges[at->second];
                    if (direct) b.secondary = std::min<unsigned>(b.secondary, place.second.bus);
                    b.subordinate = std::max<unsigned>(b.subordinate, place.second.bus);
                }
            }
            // Cleared after the first step, even when the parent found was no bridge, so only a
            // node's immediate parent can take its bus as secondary.
            direct = false;
        }
    }
    for (const auto& [place, b] : bridges) {
        if (b.secondary > 0xFF) continue;  // only deeper nodes, no child: not a tree to trust
        std::uint8_t* h = headers[place].data();
        h[kPrimaryBus] = place.second.bus;
        h[kSecondaryBus] = static_cast<std::uint8_t>(b.secondary);
        h[kSubordinateBus] = static_cast<std::uint8_t>(std::max(b.subordinate, b.secondary));
    }
}

}  // namespace

std::map<SegmentPlace, machine::Bytes> pciHeadersOfEverySegment(
    const std::vector<CfgmgrDevice>& nodes) {
    std::map<SegmentPlace, machine::Bytes> headers;
    for (const CfgmgrDevice& node : nodes) {
        if (!node.present) continue;
        std::optional<SegmentPlace> place = placeOf(node);
        // A place is claimed only by the emplace below, so a node without usable IDs does not
        // block a later one at the same place.
        if (!place || headers.count(*place)) continue;
        PciIdentity id = pciIdentity(node.hardwareIds, node.compatibleIds);
        if (!id.vendorId || !id.deviceId || *id.vendorId == kNoVendor) continue;
        headers.emplace(*place, headerOf(node, id));
    }
    // A device with more than one function present has the multi-function bit on all of them.
    for (auto it = headers.begin(); it != headers.end(); ++it) {
        auto same = [&](const auto& other) {
            return other.first.first == it->first.first &&
                   other.first.second.bus == it->first.second.bus &&
                   other.first.second.device == it->first.second.device &&
                   other.first.second.function != it->first.second.function;
        };
        // One neighbour on each side is enough as long as PciAddress sorts the functions of one
        // device next to each other.
        auto prev = it == headers.begin() ? headers.end() : std::prev(it);
        auto next = std::next(it);
        if ((prev != headers.end() && same(*prev)) || (next != headers.end() && same(*next)))
            it->second[pciconfig::kHeaderType] |= kMultiFunction;
    }
    addBridgeBuses(nodes, headers);
    return headers;
}

std::map<machine::PciAddress, machine::Bytes> pciHeaders(const std::vector<CfgmgrDevice>& nodes) {
    std::map<machine::PciAddress, machine::Bytes> headers;
    for (auto& [place, header] : pciHeadersOfEverySegment(nodes))
        if (place.first == 0) headers.emplace(place.second, std::move(header));
    return headers;
}

}  // namespace emulated
