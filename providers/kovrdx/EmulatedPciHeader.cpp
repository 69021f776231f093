#include "providers/kovrdx/EmulatedPciHeader.h"

#include <optional>

#include "base/ByteOrder.h"
#include "contracts/HardwareAccessQuery.h"
#include "providers/kovrdx/PciIdentity.h"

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

constexpr std::uint8_t kClassBridge = 0x06;
constexpr std::uint8_t kSubClassPciBridge = 0x04;
constexpr std::uint8_t kSubClassCardBusBridge = 0x07;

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
    for (std::uint32_t irq : node.irqs)
        if (irq < kIrqLimit) {
            h[pciconfig::kInterruptLine] = static_cast<std::uint8_t>(irq);
            break;
        }
    return header;
}

}  // namespace

std::map<SegmentPlace, machine::Bytes> pciHeadersOfEverySegment(
    const std::vector<CfgmgrDevice>& nodes) {
    std::map<SegmentPlace, machine::Bytes> headers;
    for (const CfgmgrDevice& node : nodes) {
        if (!node.present) continue;
        std::optional<SegmentPlace> place = placeOf(node);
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
        auto prev = it == headers.begin() ? headers.end() : std::prev(it);
        auto next = std::next(it);
        if ((prev != headers.end() && same(*prev)) || (next != headers.end() && same(*next)))
            it->second[pciconfig::kHeaderType] |= kMultiFunction;
    }
    return headers;
}

std::map<machine::PciAddress, machine::Bytes> pciHeaders(const std::vector<CfgmgrDevice>& nodes) {
    std::map<machine::PciAddress, machine::Bytes> headers;
    for (auto& [place, header] : pciHeadersOfEverySegment(nodes))
        if (place.first == 0) headers.emplace(place.second, std::move(header));
    return headers;
}

}  // namespace emulated
