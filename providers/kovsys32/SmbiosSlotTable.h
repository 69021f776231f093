// The firmware's System Slots structures (SMBIOS type 9) as physical slot entries. Takes the
// raw structure table, whatever its bytes (the walk is that of SmbiosSystemSlots.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "formats/machine/PhysicalSlotBlock.h"
#include "formats/smbios/SmbiosSystemSlots.h"

// The most entries one physical slot block can hold (its length is a 16-bit word).
inline constexpr std::size_t kMaxPhysicalSlots =
    (0xFFFF - kSlotBlockHeaderSize) / kPhysicalSlotEntrySize;

// The slot type bits for an SMBIOS slot type byte.
std::uint32_t slotTypeBits(std::uint8_t smbiosSlotType);

// The entry for one System Slots structure, its address as the firmware gives it.
machine::PhysicalSlot physicalSlotOf(const smbios::SystemSlot& slot);

// One entry per type 9 structure, in table order, at most kMaxPhysicalSlots.
std::vector<machine::PhysicalSlot> smbiosSystemSlots(const std::uint8_t* table, std::size_t size);
