/*
 * Classifies the PCI function a slot entry names, and rewrites the entry in place when that
 * function is the slot's port or does not answer. slotPort judges by the configuration bytes the
 * topology returns; resolveSlotPort acts only on its Port result, while dropAbsentFunction asks
 * the topology directly. Both entry functions take only a PCI entry with exactly one device bit
 * and otherwise return false with the entry untouched. A resolved entry looks like a firmware
 * address again, so resolving it twice could go one bridge further.
 */
#include "providers/machine/SlotResolution.h"

#include <bit>

#include "base/ByteOrder.h"
#include "contracts/PciConfigSpace.h"

namespace machine {

namespace {

constexpr std::uint8_t kBridgeClass = 0x06;
constexpr std::uint8_t kPciToPciSubClass = 0x04;
constexpr std::uint8_t kHeaderLayoutMask = 0x7F;  // bit 7: more than one function
constexpr std::uint8_t kBridgeHeaderLayout = 1;

constexpr std::uint8_t kFunctionsPerDevice = 8;
// Device/port types of the PCI Express capabilities register (bits 4-7).
constexpr unsigned kRootPort = 4;
constexpr unsigned kDownstreamPort = 6;

// The device/port type from the PCI Express capability, when the bytes hold it.
std::optional<unsigned> pciExpressPortType(const Bytes& config) {
    bool complete = false;
    const std::optional<std::size_t> at =
        pcie::findCapability(config.data(), config.size(), pcie::kCapabilityIdExpress, complete);
    // The end of the field is checked before the two-byte read, so a capability cut off by a short
    // configuration counts as unreadable.
    if (!at || *at + pcie::kExpressCapabilities + 2 > config.size()) return std::nullopt;
    return (le::get16(config.data(), *at + pcie::kExpressCapabilities) & pcie::kExpressPortType) >>
           pcie::kExpressPortTypeShift;
}

}  // namespace

SlotPort slotPort(const PciTopology& topology, const PciAddress& address) {
    SlotPort port;
    std::optional<Bytes> config = topology.configuration(address);
    if (!config) return port;
    port.kind = PortKind::NotABridge;
    // The size test must stay first, because the operands after it index the bytes unchecked. A
    // header type of 0x81 masks to 1, so a multi-function bridge passes.
    if (config->size() <= kPciSubordinateBusOffset ||
        (*config)[kPciBaseClassOffset] != kBridgeClass ||
        (*config)[kPciSubClassOffset] != kPciToPciSubClass ||
        ((*config)[kPciHeaderTypeOffset] & kHeaderLayoutMask) != kBridgeHeaderLayout)
        return port;
    // A bridge whose type cannot be read goes on as a possible port.
    if (std::optional<unsigned> type = pciExpressPortType(*config);
        type && *type != kRootPort && *type != kDownstreamPort) {
        port.kind = PortKind::OnTheCard;
        return port;
    }
    std::optional<std::uint8_t> secondary = topology.secondaryBus(address, *config);
    if (!secondary || *secondary <= address.bus) {
        port.kind = PortKind::NotNumbered;
        return port;
    }
    port.kind = PortKind::Port;
    port.secondaryBus = *secondary;
    return port;
}

bool resolveSlotPort(PhysicalSlot& slot, std::uint8_t function, const PciTopology& topology) {
    // Exactly one bit also rules out mask 0, for which countr_zero would give 32, not a device
    // number.
    if (!(slot.typeBits & kSlotTypePci) || std::popcount(slot.deviceMask) != 1) return false;
    PciAddress address;
    address.bus = slot.pciBus;
    address.device = static_cast<std::uint8_t>(std::countr_zero(slot.deviceMask));
    address.function = function;
    SlotPort port = slotPort(topology, address);
    if (port.kind != PortKind::Port || port.secondaryBus > kHighestPacketBus) return false;
    // Bus 0 with mask 0x10000000 (device 28) and secondary bus 3 becomes bus 3 with mask 1.
    slot.pciBus = port.secondaryBus;
    slot.deviceMask = 1u;  // device 0 of the secondary bus
    return true;
}

bool dropAbsentFunction(PhysicalSlot& slot, std::uint8_t function, const PciTopology& topology) {
    if (!(slot.typeBits & kSlotTypePci) || std::popcount(slot.deviceMask) != 1) return false;
    PciAddress address;
    address.bus = slot.pciBus;
    address.device = static_cast<std::uint8_t>(std::countr_zero(slot.deviceMask));
    address.function = function;
    if (topology.configuration(address)) return false;
    bool otherAnswers = false;
    for (std::uint8_t f = 0; f < kFunctionsPerDevice && !otherAnswers; ++f) {
        if (f == function) continue;
        PciAddress other = address;
        other.function = f;
        otherAnswers = topology.configuration(other).has_value();
    }
    // Where no function of the device answers, the gatherer finds nothing there by itself.
    if (!otherAnswers) return false;
    // With no bit left in the mask, both functions here pass the entry by from now on.
    slot.deviceMask = 0;
    slot.nothingAtAddress = true;
    return true;
}

}  // namespace machine
