// The blocks that the system-information library hands out, byte for byte: what the
// library's binding (platform/SystemAPI) passes, what the adapter and detailed layout
// gatherers read, and what the providers that answer in the library's place
// (providers/kovsys32 and the machine file's blocks) write. Every multi-byte field is
// little-endian; a caller passes a 16-bit length word with its buffer.
#pragma once

#include <cstddef>
#include <cstdint>

// ---------------------------------------------------------------- slot configuration
// SINF_GetSlotConfiguration: 20 bytes, 16-bit words (offsets 0 and 16 are not used).
inline constexpr std::uint16_t kSlotConfigurationSize = 20;
namespace slotconfig {
inline constexpr std::size_t kSlotCount = 2;
inline constexpr std::size_t kMaskA = 4;
inline constexpr std::size_t kPresentMask = 6;
inline constexpr std::size_t kMaskC = 8;
inline constexpr std::size_t kMaskD = 10;
inline constexpr std::size_t kWordE = 12;
inline constexpr std::size_t kWordF = 14;
inline constexpr std::size_t kBusKind = 18;
// The bus kind of a machine with the option-select adapter bus.
inline constexpr std::uint16_t kOptionSelectBus = 1;
}  // namespace slotconfig

// ---------------------------------------------------------------- option-select configuration
// SINF_GetPOSConfiguration: eight entries for the system board from offset 2, eight for the
// slots from offset 50; an entry is the adapter's 16-bit ID and its four option bytes. A
// caller offers 116 bytes; 114 are read.
inline constexpr std::uint16_t kPosConfigurationSize = 116;
namespace posconfig {
inline constexpr std::size_t kUsed = 114;
inline constexpr std::size_t kSystemBoard = 2;
inline constexpr std::size_t kSlots = 50;
inline constexpr std::size_t kEntries = 8;
inline constexpr std::size_t kEntrySize = 6;
inline constexpr std::size_t kOptionBytes = 2;  // within an entry, after the ID
inline constexpr std::size_t kOptionByteCount = 4;
// The ID of an entry without an adapter.
inline constexpr std::uint16_t kNoAdapter = 0xFFFF;
static_assert(kSystemBoard + kEntries * kEntrySize == kSlots);
static_assert(kSlots + kEntries * kEntrySize <= kUsed);
}  // namespace posconfig

// ---------------------------------------------------------------- adapter address
// SINF_GetAdapterAddress: a 38-byte request the library answers in place: the caller puts
// the address type (1 to 3) and the slot, the library the address text (at most 31
// characters and a NUL).
inline constexpr std::uint16_t kAdapterAddressSize = 38;
namespace adapteraddress {
inline constexpr std::size_t kType = 2;
inline constexpr std::size_t kSlot = 4;
inline constexpr std::size_t kText = 6;
inline constexpr std::size_t kTextSize = 32;
inline constexpr std::uint16_t kHighestType = 3;
static_assert(kText + kTextSize == kAdapterAddressSize);
}  // namespace adapteraddress

// ---------------------------------------------------------------- system configuration
// SINF_GetSystemConfiguration: 96 bytes, of which the 16-bit number of the machine's slots
// at offset 46 is read.
inline constexpr std::uint16_t kSystemConfigurationSize = 96;
namespace systemconfig {
inline constexpr std::size_t kSlotCount = 46;
}  // namespace systemconfig

// ---------------------------------------------------------------- physical slots
// SINF_GetPhysSlotConfig: a header of 16-bit words (number of entries at 2, stride between
// entries at 4, offset of the first entry at 6, a word kept for the host at 8), then the
// entries, whose first 19 bytes are a slot's data. A first-entry offset of 0: no table.
inline constexpr std::size_t kSlotBlockCountOffset = 2;
inline constexpr std::size_t kSlotBlockStrideOffset = 4;
inline constexpr std::size_t kSlotBlockFirstEntryOffset = 6;
inline constexpr std::size_t kSlotBlockWordHOffset = 8;
inline constexpr std::size_t kSlotBlockHeaderSize = 10;

// The bytes of an entry that carry data, whatever the stride between entries.
inline constexpr std::size_t kPhysicalSlotEntrySize = 19;

// Field offsets inside an entry. Bytes 0-1 and 18 carry the firmware's evidence (below) where
// the provider gives it, and nothing that is read otherwise.
inline constexpr std::size_t kSlotEvidenceMarkOffset = 0;  // 16-bit
inline constexpr std::size_t kSlotTypeBitsOffset = 2;      // 32-bit
inline constexpr std::size_t kSlotPciBusOffset = 6;        // 16-bit
inline constexpr std::size_t kSlotDeviceMaskOffset = 8;    // 32-bit, bit d: PCI device d
inline constexpr std::size_t kSlotWidthOffset = 12;        // 32-bit width code
inline constexpr std::size_t kSlotPosSlotOffset = 16;      // 8-bit, 1-based option-select slot
inline constexpr std::size_t kSlotEisaSlotOffset = 17;     // 8-bit EISA slot number
inline constexpr std::size_t kSlotEvidenceOffset = 18;     // 8-bit, valid under the mark

// The firmware's evidence on a slot. A provider that knows what the machine's firmware says
// of the slot (its SMBIOS System Slots structure) writes kSlotEvidenceMark ('F', 'E') into
// bytes 0-1 and the evidence byte at 18:
//   bits 0-6  the firmware's current usage of the slot, coded as SMBIOS codes it (1 other,
//             2 unknown, 3 available, 4 in use, 5 unavailable); 0 when it gives none;
//   bit 7     the firmware's address names a function that does not answer, on a device
//             whose other functions do: the entry then names no device (a device mask of 0),
//             and the slot's address has been looked at and holds nothing.
// Without the mark, the layout gatherer takes bytes 0-1 and 18 as carrying nothing, as a
// provider that predates them wrote them: zero, or whatever its own use of them was.
inline constexpr std::uint16_t kSlotEvidenceMark = 0x4546;
inline constexpr std::uint8_t kSlotEvidenceUsageMask = 0x7F;
inline constexpr std::uint8_t kSlotEvidenceNothingAtAddress = 0x80;
// The two usages that say whether a card is in the slot.
inline constexpr std::uint8_t kFirmwareUsageAvailable = 3;
inline constexpr std::uint8_t kFirmwareUsageInUse = 4;

// Slot type bits: which bus a slot belongs to, hence which gatherer can describe it. 0x02 is
// a kind of slot that none of the gatherers describes.
inline constexpr std::uint32_t kSlotTypePci = 0x10;
inline constexpr std::uint32_t kSlotTypeOptionSelect = 0x08;
inline constexpr std::uint32_t kSlotTypeEisa = 0x04;
inline constexpr std::uint32_t kSlotTypeUndescribed = 0x02;
