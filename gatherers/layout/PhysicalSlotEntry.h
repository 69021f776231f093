// One entry of the machine's physical slot table, as the system-information library reports it
// and as the "DetailedLayoutInfo" packet passes it on: the first 19 bytes of the library's
// entry, kept byte for byte. The host's packet decoder reads the same layout.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "base/ByteOrder.h"

// Bytes kept of every entry, whatever the library's stride between entries.
inline constexpr std::size_t kPhysicalSlotEntrySize = 19;

// Field offsets inside an entry (bytes 0-1 and 18 are carried along but not read).
inline constexpr std::size_t kSlotTypeBitsOffset = 2;    // 32-bit
inline constexpr std::size_t kSlotPciBusOffset = 6;      // 16-bit
inline constexpr std::size_t kSlotDeviceMaskOffset = 8;  // 32-bit, bit d: PCI device d
inline constexpr std::size_t kSlotWidthOffset = 12;      // 32-bit width code
inline constexpr std::size_t kSlotPosSlotOffset = 16;    // 8-bit, 1-based option-select slot
inline constexpr std::size_t kSlotEisaSlotOffset = 17;   // 8-bit EISA slot number

// Slot type bits: which bus a slot belongs to, hence which gatherer can describe it.
inline constexpr std::uint32_t kSlotTypePci = 0x10;
inline constexpr std::uint32_t kSlotTypeOptionSelect = 0x08;
inline constexpr std::uint32_t kSlotTypeEisa = 0x04;
inline constexpr std::uint32_t kSlotTypeUndescribed = 0x02;

class PhysicalSlotEntry {
  public:
    using Bytes = std::array<std::uint8_t, kPhysicalSlotEntrySize>;

    PhysicalSlotEntry() : bytes_{} {}
    // Copies kPhysicalSlotEntrySize bytes from `source`, which must hold that many.
    explicit PhysicalSlotEntry(const std::uint8_t* source) {
        for (std::size_t i = 0; i < kPhysicalSlotEntrySize; ++i) bytes_[i] = source[i];
    }

    const Bytes& bytes() const { return bytes_; }
    std::uint32_t typeBits() const { return le::get32(bytes_.data(), kSlotTypeBitsOffset); }
    std::uint16_t pciBus() const { return le::get16(bytes_.data(), kSlotPciBusOffset); }
    std::uint32_t deviceMask() const { return le::get32(bytes_.data(), kSlotDeviceMaskOffset); }
    std::uint32_t widthCode() const { return le::get32(bytes_.data(), kSlotWidthOffset); }
    std::uint8_t posSlot() const { return le::get8(bytes_.data(), kSlotPosSlotOffset); }
    std::uint8_t eisaSlot() const { return le::get8(bytes_.data(), kSlotEisaSlotOffset); }

  private:
    Bytes bytes_;
};
