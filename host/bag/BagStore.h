// The bag's record store read back without the library (contracts/BagFileFormat.h): the header,
// the chain of index blocks and every entry, with the checks of what the library would refuse
// when it opens the file.
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "contracts/BagFileFormat.h"

namespace host {

struct BagReadOptions {
    std::uint32_t headerOffset = 0;                // H: the system's bags use 0
    std::uint32_t signature = kBagSignature;       // the owner's signature
    std::uint64_t maximumFileSize = 256ull << 20;  // larger files are not read
    bool decodeDmi = true;  // false: the record store alone (records of any content)
};

enum class BagEntryState { Record, FreeExtent, EmptySlot, Invalid };

struct BagEntry {
    std::uint32_t block = 0;  // position of its index block in the chain (0 = first)
    std::uint32_t slot = 0;   // entry number within the block
    std::uint32_t key = 0;
    std::uint32_t offset = 0;
    std::uint32_t length = 0;
    BagEntryState state = BagEntryState::EmptySlot;
    bool inFile = false;  // a record whose bytes lie wholly inside the file
};

struct BagStore {
    std::string path;
    std::uint64_t fileSize = 0;
    bool headerRead = false;  // the 16 header bytes exist
    std::uint32_t signature = 0;
    std::uint32_t magic = 0;
    std::uint32_t entriesPerBlock = 0;
    std::uint32_t firstIndexBlock = 0;
    std::vector<std::uint32_t> blockOffsets;  // the chain as far as it could be followed
    bool chainComplete = false;               // followed to a block whose next is 0
    std::vector<BagEntry> entries;            // every entry of those blocks, in chain order
    // The longest stretch of the file after the first block that no block, record or free
    // extent holds, as the check of their areas found it (meaningful when it found no fault).
    std::uint64_t widestGap = 0;
    bool widestGapKnown = false;
};

// The bytes of a bag file as decodeStore reads them: only the header and the index blocks, each
// by its offset, so that a reader may hold the whole file in memory or read it piece by piece.
class BagBytes {
  public:
    virtual ~BagBytes() = default;
    virtual std::uint64_t size() const = 0;
    // The `length` bytes at `offset` (which lie inside the file), valid until the next call;
    // null when they cannot be read.
    virtual const unsigned char* at(std::uint64_t offset, std::size_t length) = 0;
};

// The whole file, in memory.
class BagBytesInMemory : public BagBytes {
  public:
    explicit BagBytesInMemory(const std::vector<unsigned char>& bytes) : bytes_(bytes) {}
    std::uint64_t size() const override { return bytes_.size(); }
    const unsigned char* at(std::uint64_t offset, std::size_t) override {
        return bytes_.data() + offset;
    }

  private:
    const std::vector<unsigned char>& bytes_;
};

// Decodes the store of the file `bytes`. Every store-level problem (what makes the
// library refuse the file: a foreign header, an entry or block outside the file, overlaps, a
// looping chain, a key held twice) is added to `problems` as one sentence naming the place.
void decodeStore(BagBytes& bytes, const BagReadOptions& options, BagStore& store,
                 std::vector<std::string>& problems);
void decodeStore(const std::vector<unsigned char>& bytes, const BagReadOptions& options,
                 BagStore& store, std::vector<std::string>& problems);
// The chain walked as decodeStore walks it, for a reader that wants the records of a few groups
// and no verdict on the store: `store.entries` holds only the records whose key's group is in
// `groups` (and records of 0 bytes, of any group), and `problems` only what stopped the walk
// (areas and keys are not compared). A bag's other records cost no memory here.
void decodeStore(BagBytes& bytes, const BagReadOptions& options,
                 const std::set<std::uint32_t>* groups, BagStore& store,
                 std::vector<std::string>& problems);
// The check of decodeStore for the store every sound bag has, made without a list of every
// entry: a chain whose blocks each lie after the one before, entries each in one of the three
// states and inside the file, their areas laid out in a few ascending runs (all but the
// longest of a few thousand areas in all) that overlap neither each other nor a block, keys
// ascending along the chain, and no stretch the areas leave that could hold an index block.
// Then decodeStore would find no problem and judgeStore, given none, would need no entry:
// `store` holds what the walk of `groups` keeps (above), and `eachRecord` sees every record
// entry in chain order. False when the store is not such a one (what `store` and
// `eachRecord` got is then of no use): decodeStore judges it.
bool decodeOrdinaryStore(BagBytes& bytes, const BagReadOptions& options,
                         const std::set<std::uint32_t>& groups,
                         const std::function<void(const BagEntry&)>& eachRecord, BagStore& store);

}  // namespace host
