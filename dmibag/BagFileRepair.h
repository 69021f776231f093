// Repair of what a compaction leaves when it stops between two index block writes.
//
// Compaction writes the index blocks back one after another. A process that dies (or a
// write that fails) between two of them leaves some blocks as they were and some as they
// became: a record that moved to an earlier block is then held by two entries that agree
// in key, place and length, and a free extent (merged, or made of a dropped block) can
// overlap what the old blocks still hold. Such a file is unsound (BagFileCheck.h) and would
// be refused for good, although no record's bytes were touched.
//
// The repair keeps the first of such twin entries, drops every free extent that does not
// lie wholly inside the file apart from every block, record and kept extent (its bytes are
// then unused space), and writes back the blocks it changed. It changes nothing and yields
// false unless the chain itself is sound and the result has no other fault: records that
// disagree, entries in none of the three states, areas outside the file are left alone.
#pragma once

#include <cstdint>

#include "platform/Platform.h"

namespace bagrepair {

bool repairInterruptedCompaction(platform::FileHandle file, std::uint32_t headerOffset,
                                 std::uint32_t entriesPerBlock, std::uint32_t firstIndexBlock);

}  // namespace bagrepair
