#include "providers/kovsys32/SmbiosSlotTable.h"

namespace {

bool isPciKind(std::uint8_t t) {
    // PCI, PCI-66, AGP (1x to 8x), PCI-X; the M.2, MXM, U.2, PCI Express Mini and OCP
    // connectors, whose cards are PCI Express functions; CXL Flexbus; PCI Express of every
    // generation and width, and the EDSFF connectors.
    return t == 0x06 || (t >= 0x0E && t <= 0x28) || t == 0x30 || (t >= 0xA5 && t <= 0xC5);
}

}  // namespace

std::uint32_t slotTypeBits(std::uint8_t smbiosSlotType) {
    if (isPciKind(smbiosSlotType)) return kSlotTypePci;
    if (smbiosSlotType == 0x05) return kSlotTypeEisa;
    if (smbiosSlotType == 0x04) return kSlotTypeOptionSelect;
    return kSlotTypeUndescribed;
}

machine::PhysicalSlot physicalSlotOf(const smbios::SystemSlot& s) {
    machine::PhysicalSlot slot;
    slot.typeBits = slotTypeBits(s.type);
    slot.width = s.width;
    slot.fromFirmware = true;
    // A usage beyond the codes the entry can hold says nothing the library can weigh.
    if (s.currentUsage <= kSlotEvidenceUsageMask) slot.firmwareUsage = s.currentUsage;
    // The slot number of ISA, MCA and EISA slots.
    const auto slotNumber = static_cast<std::uint8_t>(s.slotId);
    if (slot.typeBits == kSlotTypeOptionSelect) slot.posSlot = slotNumber;
    if (slot.typeBits == kSlotTypeEisa) slot.eisaSlot = slotNumber;
    if (slot.typeBits == kSlotTypePci && s.hasAddress) {
        if (s.bus != smbios::kNoBus) slot.pciBus = s.bus;
        // The driver reads domain 0 only: a slot in another segment holds none of its devices.
        if (s.inFirstSegment() && s.bus != smbios::kNoBus &&
            s.deviceFunction != smbios::kNoDeviceFunction)
            slot.deviceMask = 1u << s.device();
    }
    return slot;
}

std::vector<machine::PhysicalSlot> smbiosSystemSlots(const std::uint8_t* table, std::size_t size) {
    std::vector<machine::PhysicalSlot> slots;
    for (const smbios::SystemSlot& s : smbios::systemSlots(table, size, kMaxPhysicalSlots))
        slots.push_back(physicalSlotOf(s));
    return slots;
}
