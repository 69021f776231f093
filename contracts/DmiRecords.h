// The DMI records stored in the bag, byte for byte: the keys, the row record, the attribute
// record and the row index, as the library writes them (dmibag/) and the host reads them
// back (host/bag). Every multi-byte field is little-endian.
#pragma once

#include <cstdint>

namespace dmirecord {

// Keys.
inline constexpr std::uint16_t kIndexRow = 0xFFFF;
inline constexpr std::uint32_t rowKey(std::uint16_t group, std::uint16_t row) {
    return (static_cast<std::uint32_t>(group) << 16) | row;
}
inline constexpr std::uint32_t indexKey(std::uint16_t group) {
    return rowKey(group, kIndexRow);
}

// Row record: tag, expiry, NumAttributes, then the attributes.
inline constexpr std::uint32_t kRowTag = 0;
inline constexpr std::uint32_t kRowExpiry = 4;
inline constexpr std::uint32_t kRowNumAttributes = 8;
inline constexpr std::uint32_t kRowHeaderSize = 12;
inline constexpr std::uint32_t kNeverExpires = 0xFFFFFFFFu;

// Attribute record: id, length, type, value.
inline constexpr std::uint32_t kAttrId = 0;
inline constexpr std::uint32_t kAttrLength = 4;
inline constexpr std::uint32_t kAttrType = 8;
inline constexpr std::uint32_t kAttrValue = 10;
inline constexpr std::uint32_t kAttrHeaderSize = 10;
inline constexpr std::uint32_t kAttrStringBytes = 14;  // after the 32-bit n at offset 10

// Value types.
inline constexpr std::uint16_t kTypeCounter = 1;
inline constexpr std::uint16_t kTypeCounter64 = 2;
inline constexpr std::uint16_t kTypeGauge = 3;
inline constexpr std::uint16_t kTypeInteger = 5;
inline constexpr std::uint16_t kTypeInteger64 = 6;
inline constexpr std::uint16_t kTypeOctetString = 7;
inline constexpr std::uint16_t kTypeDisplayString = 8;
inline constexpr std::uint16_t kTypeDate = 11;

// Record lengths the library writes.
inline constexpr std::uint32_t kInteger32Length = 15;
inline constexpr std::uint32_t kInteger64Length = 19;
inline constexpr std::uint32_t kStringOverhead = 17;  // n + 17
inline constexpr std::uint32_t kDateTextLength = 28;
inline constexpr std::uint32_t kDateLength = 39;

// Row index: numRows, first, last, then 8-byte nodes (tag, row, next, prev).
inline constexpr std::uint32_t kIndexNumRows = 0;
inline constexpr std::uint32_t kIndexFirst = 4;
inline constexpr std::uint32_t kIndexLast = 6;
inline constexpr std::uint32_t kIndexHeaderSize = 8;
inline constexpr std::uint32_t kNodeSize = 8;
inline constexpr std::uint32_t kNodeTag = 0;
inline constexpr std::uint32_t kNodeRow = 2;
inline constexpr std::uint32_t kNodeNext = 4;
inline constexpr std::uint32_t kNodePrev = 6;
inline constexpr std::uint16_t kNoTag = 0xFFFF;

}  // namespace dmirecord
