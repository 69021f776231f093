// The physical slot block that SINF_GetPhysSlotConfig answers (contracts/
// SystemInformationBlocks.h), built from a machine file's slots.
#pragma once

#include <cstdint>
#include <vector>

#include "contracts/SystemInformationBlocks.h"

namespace machine {

struct PhysicalSlot {
    std::uint32_t typeBits = 0;
    std::uint16_t pciBus = 0;
    std::uint32_t deviceMask = 0;
    std::uint32_t width = 0;
    std::uint8_t posSlot = 0;
    std::uint8_t eisaSlot = 0;
    // The firmware's evidence on the slot (bytes 0-1 and 18 of the entry), written only when
    // the slot comes from the firmware's table: its current usage, and whether the address
    // it gives names a function that does not answer.
    bool fromFirmware = false;
    std::uint8_t firmwareUsage = 0;
    bool nothingAtAddress = false;
};

struct PhysicalSlotLayout {
    std::uint16_t wordH = 0;
    std::uint16_t stride = kPhysicalSlotEntrySize;
    std::uint16_t firstEntryOffset = kSlotBlockHeaderSize;
    std::uint16_t count = 0;
};

// The block's size for `entries` entries: firstEntryOffset + stride x entries, never less
// than the header; the header alone when firstEntryOffset is 0.
std::size_t physicalSlotBlockSize(const PhysicalSlotLayout& layout, std::size_t entries);

// The bytes of the block. Bytes between entries are zero; where entries would overlap the
// header, the header wins, so that its fields always read as given.
std::vector<std::uint8_t> buildPhysicalSlotBlock(const std::vector<PhysicalSlot>& slots,
                                                 const PhysicalSlotLayout& layout);

}  // namespace machine
