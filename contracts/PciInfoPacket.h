// The "PCIInfo" packet, byte for byte: what the PCI gatherer writes (gatherers/pci) and the
// host's decoder reads (host/packets/PciReport). A 30-byte header, then one 544-byte block for
// each of the buses 0 to 4, always 2750 bytes; every multi-byte field is little-endian.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr std::uint32_t kPciPacketId = 0x10203059;

namespace pcipacket {
// The header.
inline constexpr std::size_t kLength = 0;       // 32-bit
inline constexpr std::size_t kPacketId = 4;     // 32-bit
inline constexpr std::size_t kZeroWord = 8;     // 32-bit, 0
inline constexpr std::size_t kPresent = 12;     // 16-bit
inline constexpr std::size_t kReserved14 = 14;  // 4 bytes, 0
inline constexpr std::size_t kReserved18 = 18;  // three 16-bit words, 18 to 23, 0
inline constexpr std::size_t kLastBus = 24;     // 16-bit, the last bus whose block is written
inline constexpr std::size_t kReserved26 = 26;  // 4 bytes, 0
inline constexpr std::size_t kBlocks = 30;
inline constexpr std::size_t kHeaderSize = kBlocks;
inline constexpr std::size_t kBusCount = 5;  // buses 0 to 4

// A bus block: its bus number, its function count, then 15 record slots, of which only the
// first (function count) are written.
inline constexpr std::size_t kBusNumber = 0;    // 16-bit
inline constexpr std::size_t kDeviceCount = 2;  // 16-bit
inline constexpr std::size_t kRecords = 4;
inline constexpr std::size_t kMaxRecords = 15;

// A record: eighteen 16-bit words taken from the function's configuration header, byte-wide
// fields widened with zeros. Words 5 to 7 hold base class, sub-class and programming
// interface, the reverse of configuration space.
enum Word : std::size_t {
    kVendorId,
    kDeviceId,
    kCommand,
    kStatus,
    kRevisionId,
    kBaseClass,
    kSubClass,
    kProgIf,
    kCacheLineSize,
    kLatencyTimer,
    kHeaderType,
    kBist,
    kDeviceNumber,  // of the probe that found the function; 0 to 31
    kRomBaseLow,    // low half of the expansion ROM base address register
    kInterruptLine,
    kInterruptPin,
    kMinGrant,
    kMaxLatency,
    kWordCount
};
inline constexpr std::size_t kRecordSize = kWordCount * 2;                       // 36
inline constexpr std::size_t kBlockSize = kRecords + kMaxRecords * kRecordSize;  // 544
inline constexpr std::size_t kSize = kBlocks + kBusCount * kBlockSize;           // 2750

static_assert(kSize == 2750);
}  // namespace pcipacket
