// The "AdapterData" packet, byte for byte: what the adapter gatherer writes (gatherers/adapter)
// and the host's decoder reads (host/packets/AdapterReport). A 32-byte header, then one record
// per slot of the option-select bus and one for the system board; every multi-byte field is
// little-endian.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr std::uint32_t kAdapterPacketId = 0x1020304D;

// The header.
namespace adapterpacket {
inline constexpr std::size_t kTotalLength = 0;  // 32-bit
inline constexpr std::size_t kPacketId = 4;     // 32-bit
inline constexpr std::size_t kZero = 8;         // 32-bit, 0
inline constexpr std::size_t kFileRead = 12;    // 16-bit: adapter.dat was read
inline constexpr std::size_t kSystemBoardPresent = 14;
inline constexpr std::size_t kSlotCount = 16;
inline constexpr std::size_t kWordE = 18;
inline constexpr std::size_t kWordF = 20;
inline constexpr std::size_t kBusKind = 22;
inline constexpr std::size_t kFirstRecordOffset = 24;  // 32-bit, the header size
inline constexpr std::size_t kRecordFixedSize = 28;    // 32-bit, a record's fixed part
inline constexpr std::size_t kHeaderSize = 32;
}  // namespace adapterpacket

// A record: a fixed part, then its texts, each with its NUL: the adapter's name, then the
// name and the setting of each option.
namespace adapterrecord {
inline constexpr std::uint16_t kFixedSize = 170;
inline constexpr std::size_t kAdapterId = 0;     // 16-bit; kEmptySlot for an empty slot
inline constexpr std::size_t kRecordLength = 2;  // 16-bit, the fixed part and the texts
inline constexpr std::size_t kReserved = 4;      // 32-bit, 0
inline constexpr std::size_t kTextOffset = 8;    // 32-bit, kFixedSize
inline constexpr std::size_t kOptionCount = 12;  // 16-bit, at most kMaxOptions
inline constexpr std::size_t kAddressType = 14;
inline constexpr std::size_t kOptionBytes = 16;  // four 16-bit words, one option byte each
inline constexpr std::size_t kOptionByteWords = 4;
inline constexpr std::size_t kSlotFlags = 24;
// 18 reserved pairs of 4-byte fields, written as zeros, fill the rest of the fixed part.
inline constexpr std::size_t kOptionPairs = 26;
inline constexpr std::size_t kOptionPairSize = 8;
inline constexpr std::uint16_t kMaxOptions = 18;
inline constexpr std::uint16_t kEmptySlot = 0xFFFF;

static_assert(kOptionBytes + 2 * kOptionByteWords == kSlotFlags);
static_assert(kOptionPairs + kMaxOptions * kOptionPairSize == kFixedSize);
}  // namespace adapterrecord
