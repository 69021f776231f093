// What the library makes of the bag's record store when it next opens it, judged by the host
// with logic of its own (the library's internals are not the host's to include):
//
// - sound: the library uses the file as it is;
// - mended at open: the traces that a creation or a compaction cut short can leave (a file
//   that is a beginning of a new bag; a record named twice by entries that agree in key,
//   place and length; free extents that overlap what the blocks and records hold or lie
//   outside the file) are mended by the library's open, which then uses the file;
// - unlinked: the library uses the file, but an index block that no block of the chain links
//   to still holds records, which the library no longer sees (a damaged link; a block holding
//   only the record of a write that stopped before its link is a note, not a fault);
// - refused: any other fault of the store; the library refuses the file and never changes
//   it, so every fill answers 0 until it is repaired.
#pragma once

#include <string>
#include <vector>

#include "host/bag/BagStore.h"

namespace host {

enum class StoreVerdict { Sound, MendedAtOpen, Unlinked, Refused };

// "sound", "mended at open", "unlinked", "refused".
const char* storeVerdictWord(StoreVerdict verdict);

// The verdict on the store that decodeStore read from `bytes` (with `problems`, the faults it
// found); `findings` gets one sentence for each thing that keeps the store from being sound,
// `notes` one for each trace that does not: an unlinked block holding nothing but the one
// record a write was adding when it stopped before linking the block (the library's write
// order leaves that, and the write failed).
StoreVerdict judgeStore(const std::vector<unsigned char>& bytes, const BagStore& store,
                        const std::vector<std::string>& problems, const BagReadOptions& options,
                        std::vector<std::string>& findings, std::vector<std::string>& notes);
// The same over bytes read piece by piece (host/bag/BagFileWindow.h).
StoreVerdict judgeStore(BagBytes& bytes, const BagStore& store,
                        const std::vector<std::string>& problems, const BagReadOptions& options,
                        std::vector<std::string>& findings, std::vector<std::string>& notes);

}  // namespace host
