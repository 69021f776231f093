// The check that BagFile::Open makes of an existing file before it uses it.
//
// The store reads its own file back and trusts what it reads: an index chain, data offsets
// and lengths. A file damaged by a crash, by another program or on purpose must not make it
// loop, move data outside its buffers or cut the file into its own index. Open therefore
// refuses (and leaves unchanged) every file that is not sound in the sense of this check.
#pragma once

#include <cstdint>

#include "contracts/BagFileFormat.h"
#include "platform/Platform.h"

namespace bagcheck {

// Largest number of entries per index block a file may declare (and a new file may be
// created with): a block of 4 + 12 * 65536 bytes. Larger values are taken as corrupt.
inline constexpr std::uint32_t kMaxEntriesPerBlock = bagformat::kMaxEntriesPerBlock;

// True when the open file, whose 16-byte header at `headerOffset` has already been read and
// matched (signature and magic), declares `entriesPerBlock` entries per block and its first
// index block at `firstIndexBlock`, and is sound:
//  - 1 <= N <= kMaxEntriesPerBlock; the first index block is at headerOffset + 16 and lies
//    inside the file;
//  - every further block of the chain begins after the first block and ends inside the
//    file; the chain visits no block twice;
//  - every entry is a record, a free extent or an empty slot;
//  - every data area of non-zero length begins after the first index block and ends inside
//    the file (offset + length computed without wrapping);
//  - no two of the index blocks and non-empty data areas overlap;
//  - no key is held by two records.
// Data areas of length 0 cover no byte and may lie anywhere (the store itself leaves such
// areas beyond the end of a file that compaction shortened).
bool fileIsSound(platform::FileHandle file, std::uint32_t headerOffset,
                 std::uint32_t entriesPerBlock, std::uint32_t firstIndexBlock);

}  // namespace bagcheck
