// The hardware-access driver's one request and its replies, byte for byte: what the library's
// client (platform/HardwareAccessDriver) sends, what the PCI and EISA gatherers read out of a
// reply, and what the providers that answer in the driver's place (providers/kovrdx and the
// machine file's replies) write. Every multi-byte field is little-endian.
#pragma once

#include <cstddef>
#include <cstdint>

// The device-control code of the request.
inline constexpr std::uint32_t IOCTL_HWACCESS_QUERY = 0x80002008;

// The request: three 32-bit words, kind, bus and slot.
inline constexpr std::uint32_t kQueryRequestSize = 12;
namespace queryrequest {
inline constexpr std::size_t kKind = 0;
inline constexpr std::size_t kBus = 4;
inline constexpr std::size_t kSlot = 8;
}  // namespace queryrequest

// Request kinds.
inline constexpr std::uint32_t kQueryEisaSlot = 1;
inline constexpr std::uint32_t kQueryPciConfig = 4;

// The slot word of a PCI request: device number in bits 0-4, function number in bits 5-7.
inline constexpr std::uint32_t kPciSlotDeviceMask = 0x1F;
inline constexpr unsigned kPciSlotFunctionShift = 5;
inline constexpr std::uint32_t kPciSlotMask = 0xFF;

// The reply to a PCI configuration request: a 32-bit count of configuration bytes delivered,
// then the configuration space from its offset 0.
namespace pcireply {
inline constexpr std::size_t kLength = 0;
inline constexpr std::size_t kConfiguration = 4;
inline constexpr std::size_t kConfigurationSize = 256;
inline constexpr std::size_t kSize = kConfiguration + kConfigurationSize;  // 260
// Lengths 1 and 2 mean that no function answers; 0 that the bus does not exist.
inline constexpr std::uint32_t kNoFunctionLength = 2;
}  // namespace pcireply
inline constexpr std::uint32_t kPciConfigReplySize = pcireply::kSize;

// Offsets in a function's configuration space (the PCI common header).
namespace pciconfig {
inline constexpr std::size_t kVendorId = 0;
inline constexpr std::size_t kDeviceId = 2;
inline constexpr std::size_t kCommand = 4;
inline constexpr std::size_t kStatus = 6;
inline constexpr std::size_t kRevisionId = 8;
inline constexpr std::size_t kProgIf = 9;
inline constexpr std::size_t kSubClass = 10;
inline constexpr std::size_t kBaseClass = 11;
inline constexpr std::size_t kCacheLineSize = 12;
inline constexpr std::size_t kLatencyTimer = 13;
inline constexpr std::size_t kHeaderType = 14;
inline constexpr std::size_t kBist = 15;
// The subsystem IDs of a function with header type 0.
inline constexpr std::size_t kSubsystemVendorId = 44;
inline constexpr std::size_t kSubsystemId = 46;
inline constexpr std::size_t kRomBase = 48;
// The bus numbers of a PCI-to-PCI bridge (header type 1).
inline constexpr std::size_t kPrimaryBus = 24;
inline constexpr std::size_t kSecondaryBus = 25;
inline constexpr std::size_t kSubordinateBus = 26;
inline constexpr std::size_t kInterruptLine = 60;
inline constexpr std::size_t kInterruptPin = 61;
inline constexpr std::size_t kMinGrant = 62;
inline constexpr std::size_t kMaxLatency = 63;
// The common header: everything a PCI record is built from lies in it.
inline constexpr std::size_t kHeaderBytesUsed = 64;
}  // namespace pciconfig

// The reply to an EISA slot request: a 16-byte header, then one 320-byte function
// configuration block per function. A caller first offers room for the header and one block,
// reads the function count, then asks again with room for every block.
inline constexpr std::uint32_t kEisaSlotHeaderSize = 16;
inline constexpr std::uint32_t kEisaFunctionBlockSize = 320;
inline constexpr std::uint32_t kEisaFirstReplySize = kEisaSlotHeaderSize + kEisaFunctionBlockSize;

// Offsets in the slot reply's header (bytes 0-3 are the driver's own).
namespace eisareply {
inline constexpr std::size_t kReturnCode = 4;  // 0: the slot holds a configuration record
inline constexpr std::size_t kSlotInfo = 5;
inline constexpr std::size_t kMajorRevision = 6;
inline constexpr std::size_t kMinorRevision = 7;
inline constexpr std::size_t kChecksum = 8;  // 16-bit
inline constexpr std::size_t kFunctionCount = 10;
inline constexpr std::size_t kCombinedFunctionInfo = 11;
inline constexpr std::size_t kProductId = 12;  // 4 bytes, the compressed product identifier
inline constexpr std::size_t kProductIdSize = 4;
}  // namespace eisareply

// The slot information byte: bits 4-5 the slot type (0 expansion slot, 1 embedded device,
// 2 virtual slot), bit 6 a flag reported on its own.
inline constexpr unsigned kEisaSlotTypeShift = 4;
inline constexpr std::uint8_t kEisaSlotTypeMask = 0x03;
inline constexpr std::uint8_t kEisaSlotTypeUnknown = 3;
inline constexpr std::uint8_t kEisaSlotInfoBit6 = 0x40;

// The EISA function configuration block.
namespace eisablock {
inline constexpr std::size_t kFunctionId = 4;  // 4 bytes
inline constexpr std::size_t kFunctionInfo = 34;
inline constexpr std::size_t kTypeString = 35;
inline constexpr std::size_t kTypeStringSize = 80;
inline constexpr std::size_t kMemoryList = 115;
inline constexpr std::size_t kMemoryEntrySize = 7;
inline constexpr std::size_t kMemoryEntries = 9;
inline constexpr std::size_t kInterruptList = 178;
inline constexpr std::size_t kInterruptEntrySize = 2;
inline constexpr std::size_t kInterruptEntries = 7;
inline constexpr std::size_t kDmaList = 192;
inline constexpr std::size_t kDmaEntrySize = 2;
inline constexpr std::size_t kDmaEntries = 4;
inline constexpr std::size_t kPortList = 200;
inline constexpr std::size_t kPortEntrySize = 3;
inline constexpr std::size_t kPortEntries = 20;
// Bit 7 of an entry's first byte: another entry of the same list follows.
inline constexpr std::uint8_t kMoreEntries = 0x80;

// The lists lie one after another and all inside the block.
static_assert(kTypeString + kTypeStringSize == kMemoryList);
static_assert(kMemoryList + kMemoryEntries * kMemoryEntrySize <= kInterruptList);
static_assert(kInterruptList + kInterruptEntries * kInterruptEntrySize <= kDmaList);
static_assert(kDmaList + kDmaEntries * kDmaEntrySize <= kPortList);
static_assert(kPortList + kPortEntries * kPortEntrySize <= kEisaFunctionBlockSize);
}  // namespace eisablock

// The function information byte: which parts of the block are present.
inline constexpr std::uint8_t kEisaHasTypeString = 0x01;
inline constexpr std::uint8_t kEisaHasMemory = 0x02;
inline constexpr std::uint8_t kEisaHasInterrupts = 0x04;
inline constexpr std::uint8_t kEisaHasDma = 0x08;
inline constexpr std::uint8_t kEisaHasPorts = 0x10;
