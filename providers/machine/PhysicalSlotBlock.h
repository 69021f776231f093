// The physical slot block that SINF_GetPhysSlotConfig answers: a 10-byte header of 16-bit
// words (offset 2 the number of entries, 4 the stride, 6 the first entry's offset, 8 word H)
// and the entries, whose first 19 bytes are the slot's data.
#pragma once

#include <cstdint>
#include <vector>

namespace machine {

inline constexpr std::size_t kSlotHeaderSize = 10;
inline constexpr std::size_t kSlotEntrySize = 19;
inline constexpr std::size_t kSlotHeaderCount = 2;
inline constexpr std::size_t kSlotHeaderStride = 4;
inline constexpr std::size_t kSlotHeaderFirstEntry = 6;
inline constexpr std::size_t kSlotHeaderWordH = 8;
inline constexpr std::size_t kSlotEntryTypeBits = 2;
inline constexpr std::size_t kSlotEntryPciBus = 6;
inline constexpr std::size_t kSlotEntryDeviceMask = 8;
inline constexpr std::size_t kSlotEntryWidth = 12;
inline constexpr std::size_t kSlotEntryPosSlot = 16;
inline constexpr std::size_t kSlotEntryEisaSlot = 17;

// Slot type bits.
inline constexpr std::uint32_t kSlotTypeOther = 0x02;
inline constexpr std::uint32_t kSlotTypeEisa = 0x04;
inline constexpr std::uint32_t kSlotTypeOptionSelect = 0x08;
inline constexpr std::uint32_t kSlotTypePci = 0x10;

struct PhysicalSlot {
    std::uint32_t typeBits = 0;
    std::uint16_t pciBus = 0;
    std::uint32_t deviceMask = 0;
    std::uint32_t width = 0;
    std::uint8_t posSlot = 0;
    std::uint8_t eisaSlot = 0;
};

struct PhysicalSlotLayout {
    std::uint16_t wordH = 0;
    std::uint16_t stride = kSlotEntrySize;
    std::uint16_t firstEntryOffset = kSlotHeaderSize;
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
