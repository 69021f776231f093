// What the library remembers of a bag between two of its calls. Each DMI call opens the bag
// anew, and an open checks the whole index chain before it uses the file: work that grows
// with the bag. The chain a call leaves behind is kept here, in the library's process, with
// the records it names and whether compacting it would change anything; the next open takes
// it only after reading the file's chain back and finding exactly the same bytes in a file of
// the same size (bagcheck::BlockComparer). Another program may change the bag between two
// calls: then the bytes differ and the open checks the file as if nothing were known.
//
// One bag is remembered at a time (the last one closed); taking it leaves nothing behind
// until it is kept again, so that a call that fails part-way leaves nothing to trust.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "dmibag/BagIndexBlock.h"

namespace bagmemo {

struct KnownChain {
    std::string path;
    std::uint32_t headerOffset = 0;
    std::uint32_t signature = 0;
    std::uint32_t entriesPerBlock = 0;
    std::uint32_t firstIndexBlock = 0;
    std::uint32_t fileSize = 0;
    std::vector<BagIndexBlock> chain;  // in chain order, as the file holds it
    // (key, entry) of every record, by key, as BagFile indexes them.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> records;
    // Compacting this chain in a file of this size writes nothing and cuts nothing.
    bool compacted = false;
};

// Moves out what is remembered of the bag at `path` with this header into `known`, and
// forgets it; false when nothing is remembered of it.
bool take(const char* path, std::uint32_t headerOffset, std::uint32_t signature,
          std::uint32_t entriesPerBlock, std::uint32_t firstIndexBlock, KnownChain& known);

// Remembers `known` in place of whatever was remembered before.
void keep(KnownChain&& known);

}  // namespace bagmemo
