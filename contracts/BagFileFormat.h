// The bag file, byte for byte: the keyed record store that the library keeps
// (dmibag/BagFile) and the host reads back without the library (host/bag). Every field is an
// unsigned 32-bit little-endian integer and every offset is absolute.
//
// At the header offset H (the system's bag uses 0): signature, magic, entries per index
// block N, offset of the first index block (always H + 16). Index blocks of 4 + 12 x N
// bytes: the offset of the next block (0 for the last), then N entries of key, data offset
// and data length. An entry is a record (key not kNoKey, offset not 0), a free extent (key
// kNoKey, offset not 0) or an empty slot (kNoKey, 0, 0).
#pragma once

#include <cstdint>

// The system's bag: its file name and the signature its owner writes.
inline constexpr const char* kBagFileName = "KOVRDMI.BAG";
inline constexpr std::uint32_t kBagSignature = 0x444D4931;  // "DMI1"

namespace bagformat {
inline constexpr std::uint32_t kMagic = 0xFE348911u;

// The header.
inline constexpr std::uint32_t kSignature = 0;
inline constexpr std::uint32_t kMagicOffset = 4;
inline constexpr std::uint32_t kEntriesPerBlock = 8;
inline constexpr std::uint32_t kFirstIndexBlock = 12;
inline constexpr std::uint32_t kHeaderSize = 16;

// An index block: the next block's offset, then the entries.
inline constexpr std::uint32_t kNextBlock = 0;
inline constexpr std::uint32_t kEntries = 4;
inline constexpr std::uint32_t kEntrySize = 12;
inline constexpr std::uint32_t kEntryKey = 0;
inline constexpr std::uint32_t kEntryOffset = 4;
inline constexpr std::uint32_t kEntryLength = 8;
inline constexpr std::uint32_t kNoKey = 0xFFFFFFFFu;

// Entries per index block: the system's bags are made with 20; a header that declares none or
// more than this is damaged.
inline constexpr std::uint32_t kSystemEntriesPerBlock = 20;
inline constexpr std::uint32_t kMaxEntriesPerBlock = 65536;

inline constexpr std::uint64_t indexBlockLength(std::uint32_t entriesPerBlock) {
    return kEntries + std::uint64_t{kEntrySize} * entriesPerBlock;
}
}  // namespace bagformat
