// The "EISAInfo" packet, byte for byte: what the EISA gatherer writes (gatherers/eisa) and the
// host's decoder reads (host/packets/EisaReport). A 336-byte header holding the table of slot
// records, then the resource rows: those of slot 0, then blocks of rows, one block per
// further slot. Every multi-byte field is little-endian.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr std::uint32_t kEisaPacketId = 0x10203054;

// A slot record: the header of the driver's slot reply, its product identifier decoded.
namespace eisaslotrecord {
inline constexpr std::size_t kReturnCode = 0;
inline constexpr std::size_t kSlotInfo = 1;
inline constexpr std::size_t kMajorRevision = 2;
inline constexpr std::size_t kMinorRevision = 3;
inline constexpr std::size_t kChecksum = 4;  // 16-bit
inline constexpr std::size_t kFunctionCount = 6;
inline constexpr std::size_t kCombinedFunctionInfo = 7;
inline constexpr std::size_t kIdString = 8;  // seven characters and a NUL
inline constexpr std::size_t kIdStringSize = 8;
inline constexpr std::size_t kSlotNumber = 16;  // 16-bit
inline constexpr std::size_t kSize = 18;
}  // namespace eisaslotrecord

// A resource row: a function's identity and one entry of each of its resource lists.
namespace eisarow {
inline constexpr std::size_t kSlotNumber = 0;  // 16-bit
inline constexpr std::size_t kFunctionId = 2;  // 32-bit
inline constexpr std::size_t kFlags = 6;       // the function information byte
inline constexpr std::size_t kTypeString = 7;
inline constexpr std::size_t kTypeStringSize = 80;
inline constexpr std::size_t kMemoryConfig = 87;
inline constexpr std::size_t kMemoryDataSize = 88;
inline constexpr std::size_t kMemoryStartLow = 89;   // 16-bit
inline constexpr std::size_t kMemoryStartHigh = 91;  // 16-bit
inline constexpr std::size_t kMemorySize = 93;       // 16-bit
inline constexpr std::size_t kInterrupt = 95;
inline constexpr std::size_t kDmaConfig0 = 96;
inline constexpr std::size_t kDmaConfig1 = 97;
inline constexpr std::size_t kPortConfig = 98;
inline constexpr std::size_t kPortAddress = 99;  // 16-bit
inline constexpr std::size_t kSize = 101;
}  // namespace eisarow

// The header.
namespace eisapacket {
inline constexpr std::size_t kLength = 0;
inline constexpr std::size_t kPacketId = 4;
inline constexpr std::size_t kVersion = 8;
inline constexpr std::size_t kSlotCount = 12;
inline constexpr std::size_t kTotalFunctions = 16;
inline constexpr std::size_t kHeaderSizeField = 20;
inline constexpr std::size_t kSlotRecordSizeField = 24;
inline constexpr std::size_t kSlotTableEndField = 28;
inline constexpr std::size_t kConstant261Field = 32;
inline constexpr std::size_t kSlotTable = 36;
// The table has room for 15 slot records.
inline constexpr std::size_t kMaxSlotRecords = 15;
inline constexpr std::size_t kSlotTableSize = kMaxSlotRecords * eisaslotrecord::kSize;
inline constexpr std::size_t kReserved = kSlotTable + kSlotTableSize;  // 306
inline constexpr std::size_t kReservedSize = 16;
inline constexpr std::size_t kSlotZeroRowsOffset = 322;  // 32-bit
inline constexpr std::size_t kSlotZeroRowCount = 326;    // 16-bit
inline constexpr std::size_t kSlotBlocksOffset = 328;    // 32-bit
inline constexpr std::size_t kRowsPerBlock = 332;        // 16-bit
inline constexpr std::size_t kBlockCount = 334;          // 16-bit
inline constexpr std::size_t kHeaderSize = 336;
inline constexpr std::uint32_t kVersionValue = 1;
inline constexpr std::uint32_t kConstant261 = 261;

// The most rows: 40 for slot 0, 30 blocks of 16 rows for the further slots.
inline constexpr std::size_t kMaxSlotZeroRows = 40;
inline constexpr std::size_t kMaxBlocks = 30;
inline constexpr std::uint16_t kRowsPerBlockValue = 16;

static_assert(kReserved + kReservedSize == kSlotZeroRowsOffset);
}  // namespace eisapacket
