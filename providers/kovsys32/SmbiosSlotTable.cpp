#include "providers/kovsys32/SmbiosSlotTable.h"

#include "base/ByteOrder.h"

namespace {

constexpr std::size_t kStructureHeader = 4;  // type, length, handle
constexpr std::uint8_t kTypeSystemSlots = 9;
constexpr std::uint8_t kTypeEndOfTable = 127;

// Offsets in a System Slots structure.
constexpr std::size_t kSlotType = 0x05;
constexpr std::size_t kSlotDataBusWidth = 0x06;
constexpr std::size_t kSlotId = 0x09;
constexpr std::size_t kSlotMinimumLength = 0x0C;  // the oldest layout ends after byte 0x0B
constexpr std::size_t kSlotSegmentGroup = 0x0D;   // these three from the 0x11-byte layout on
constexpr std::size_t kSlotBusNumber = 0x0F;
constexpr std::size_t kSlotDeviceFunction = 0x10;
constexpr std::size_t kSlotBusFieldsLength = 0x11;

constexpr std::uint8_t kNotApplicable8 = 0xFF;
constexpr std::uint16_t kNotApplicable16 = 0xFFFF;

bool isPciKind(std::uint8_t t) {
    // PCI, PCI-66, AGP (1x to 8x), PCI-X; the M.2, MXM, U.2, PCI Express Mini and OCP
    // connectors, whose cards are PCI Express functions; CXL Flexbus; PCI Express of every
    // generation and width, and the EDSFF connectors.
    return t == 0x06 || (t >= 0x0E && t <= 0x28) || t == 0x30 || (t >= 0xA5 && t <= 0xC5);
}

machine::PhysicalSlot slotEntry(const std::uint8_t* s, std::size_t length) {
    machine::PhysicalSlot slot;
    const std::uint8_t type = s[kSlotType];
    slot.typeBits = slotTypeBits(type);
    slot.width = s[kSlotDataBusWidth];
    const std::uint8_t slotNumber = s[kSlotId];  // the slot number of ISA, MCA and EISA slots
    if (slot.typeBits == machine::kSlotTypeOptionSelect) slot.posSlot = slotNumber;
    if (slot.typeBits == machine::kSlotTypeEisa) slot.eisaSlot = slotNumber;
    if (slot.typeBits == machine::kSlotTypePci && length >= kSlotBusFieldsLength) {
        const std::uint16_t segment = le::get16(s, kSlotSegmentGroup);
        const std::uint8_t bus = s[kSlotBusNumber];
        const std::uint8_t devfn = s[kSlotDeviceFunction];
        // The driver reads domain 0 only: a slot in another segment holds none of its devices.
        const bool sameDomain = segment == 0 || segment == kNotApplicable16;
        if (bus != kNotApplicable8) slot.pciBus = bus;
        if (sameDomain && bus != kNotApplicable8 && devfn != kNotApplicable8)
            slot.deviceMask = 1u << (devfn >> 3);
    }
    return slot;
}

}  // namespace

std::uint32_t slotTypeBits(std::uint8_t smbiosSlotType) {
    if (isPciKind(smbiosSlotType)) return machine::kSlotTypePci;
    if (smbiosSlotType == 0x05) return machine::kSlotTypeEisa;
    if (smbiosSlotType == 0x04) return machine::kSlotTypeOptionSelect;
    return machine::kSlotTypeOther;
}

std::vector<machine::PhysicalSlot> smbiosSystemSlots(const std::uint8_t* table, std::size_t size) {
    std::vector<machine::PhysicalSlot> slots;
    if (!table) return slots;
    std::size_t at = 0;
    while (size - at >= kStructureHeader) {
        const std::uint8_t type = table[at];
        const std::size_t length = table[at + 1];
        if (length < kStructureHeader || length > size - at) break;
        if (type == kTypeEndOfTable) break;
        if (type == kTypeSystemSlots && length >= kSlotMinimumLength &&
            slots.size() < kMaxPhysicalSlots)
            slots.push_back(slotEntry(table + at, length));
        // The string set follows the formatted area and ends with two NULs (a structure
        // without strings has just the two).
        std::size_t end = at + length;
        while (end + 1 < size && !(table[end] == 0 && table[end + 1] == 0)) ++end;
        if (end + 1 >= size) break;
        at = end + 2;
    }
    return slots;
}
