// The "DetailedLayoutInfo" packet, byte for byte: what the detailed layout gatherer writes
// (gatherers/layout) and the host's decoder reads (host/packets/LayoutReport). An 18-byte
// header, then the kept physical slot entries back to back (contracts/PhysicalSlotEntry.h);
// every multi-byte field is little-endian.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr std::uint32_t kLayoutPacketId = 0x10203066;

namespace layoutpacket {
inline constexpr std::size_t kLength = 0;       // 32-bit total length
inline constexpr std::size_t kPacketId = 4;     // 32-bit packet ID
inline constexpr std::size_t kReserved = 8;     // 32-bit, 0
inline constexpr std::size_t kSlotCount = 12;   // 16-bit
inline constexpr std::size_t kFirstEntry = 14;  // 16-bit, kHeaderSize, or 0 without a table
inline constexpr std::size_t kWordH = 16;       // 16-bit
inline constexpr std::size_t kHeaderSize = 18;
}  // namespace layoutpacket
