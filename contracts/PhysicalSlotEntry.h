// One entry of the machine's physical slot table, as the system-information library reports it
// (contracts/SystemInformationBlocks.h) and as the "DetailedLayoutInfo" packet passes it on:
// the first 19 bytes of the library's entry, kept byte for byte. The layout of the fields is
// that of contracts/SystemInformationBlocks.h, the firmware's evidence in bytes 0-1 and 18
// with it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "base/ByteOrder.h"
#include "contracts/SystemInformationBlocks.h"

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

    // The firmware's evidence (contracts/SystemInformationBlocks.h), read only under its mark.
    bool hasFirmwareEvidence() const {
        return le::get16(bytes_.data(), kSlotEvidenceMarkOffset) == kSlotEvidenceMark;
    }
    // The firmware's current usage (SMBIOS codes); 0 when the entry gives none.
    std::uint8_t firmwareUsage() const {
        if (!hasFirmwareEvidence()) return 0;
        return le::get8(bytes_.data(), kSlotEvidenceOffset) & kSlotEvidenceUsageMask;
    }
    // The firmware's address was looked at, and no function answers there.
    bool nothingAtAddress() const {
        return hasFirmwareEvidence() &&
               (le::get8(bytes_.data(), kSlotEvidenceOffset) & kSlotEvidenceNothingAtAddress);
    }

  private:
    Bytes bytes_;
};
