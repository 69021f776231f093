// The bag as one DMI fill holds it: the record store, held open and exclusively for the
// whole call (dmibag/DMIBagFile.h), and the row index of each group the fill writes.
//
// Kept indexes. A group's row index is read from the store once, at the first DMIGroup0Record
// of the fill, and kept here while the fill writes its rows: every later DMIGroup0Record
// starts from the kept copy, and every save writes the store as before and then updates the
// copy. Nobody else can change the file while the fill holds it, so the copy is what the file
// holds; after a failed transfer it is read again. A save of exactly the bytes the index
// already holds writes nothing (the store would not have written them either). RegisterRow
// sets its node in the kept copy in place (setKeptNode), finding a large index's tags by
// their places, so that each row of a fill costs alike however many rows the group has.
//
// Exact indexes. A fill that writes a whole group (RemoveStaleRows marks it) leaves that
// group's index naming exactly the rows the fill registered: at the end of the fill
// (finishRowIndexes), nodes that no RegisterRow of this fill set are dropped, a tag held
// twice keeps its first node, and the list is linked again as SetNode links it. An index that
// already is so is not written; one left with no node is deleted. The index is written after
// the rows, so a fill that stops before the end leaves at most nodes that a later fill drops.
#pragma once

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "dmibag/BagFile.h"

class DMIFillBag : public BagFile {
  public:
    // The bag at `path` with this signature: N = 20 for a new file, no size limit, opened
    // (created when missing) and, read-write, compacted now.
    DMIFillBag(const char* path, std::uint32_t signature, bool readOnly);
    ~DMIFillBag() override;

    // The fill's bag behind a store, or null for a store that no fill holds.
    static DMIFillBag* of(BagFile* bag);

    struct KeptIndex {
        bool known = false;                // read from the store (or set) during this fill
        bool present = false;              // the store holds a well-formed index
        std::vector<unsigned char> bytes;  // its bytes, when present
        bool wholeGroup = false;           // this fill writes every row of the group
        std::vector<std::pair<std::uint16_t, std::uint16_t>> registered;  // (tag, row)
        // Where each tag's first node lies in `bytes` (-1: none), made by setKeptNode for a
        // large index; emptied whenever `bytes` is replaced.
        std::vector<std::int32_t> nodeOfTag;
    };
    KeptIndex& keptIndex(std::uint16_t group);
    // RemoveStaleRows marked the group: this fill writes every row of it, each whole.
    bool writesWholeGroup(std::uint16_t group) const;
    // The group's index is no longer what the copy says (a transfer failed): read it again.
    void forgetIndex(std::uint16_t group);

    // RegisterRow's SetNode and save, made on the kept copy in place: the bytes the store then
    // holds are those a DMIGroup0Record made from the copy, given the node and destroyed,
    // would write (and written only when they changed), without copying the index for every
    // row and looking through its nodes; so a fill of many rows costs each row alike. False,
    // with nothing done, when the copy is not a stored, well-formed index (the caller then
    // goes through DMIGroup0Record).
    bool setKeptNode(std::uint16_t group, std::uint16_t tag, std::uint16_t row);

    // Leaves the index of every whole group written naming exactly the rows registered.
    // Once per fill; later calls do nothing.
    void finishRowIndexes();

    static constexpr std::uint32_t kEntriesPerBlock = bagformat::kSystemEntriesPerBlock;
    static constexpr std::uint32_t kNoSizeLimit = 0xFFFFFFFFu;

  private:
    std::map<std::uint16_t, KeptIndex> indexes_;
    bool finished_ = false;
};
