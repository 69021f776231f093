// "bag repair FILE": a damaged bag made sound again without losing what can still be read,
// and without making anything up.
//
// The index chain is found by its structure: the first block lies right after the header,
// whatever the header's signature or magic say (a damaged header alone stops nothing), each
// link is followed while it leads to a block, and blocks that no link reaches any more are
// found where they lie (host/bag/BagBlockSearch.h). Every entry of those blocks that names a
// record is a candidate; a record is kept, keys and bytes unchanged (other programs' groups
// included), when its entry is intact: its bytes lie inside the file, clear of the index
// blocks and of every other record kept, under a key no other record kept holds. Where
// entries conflict, the one whose bytes are a well-formed DMI record of its key wins, then
// one that lies where the store places data (where another area ends or begins). A DMI row
// carries its own key in its first four bytes, and its attributes give its length: a row
// whose entry's key or length was damaged is kept under the key and with the length its
// bytes give, and a row whose entry is lost is found again by that key, in bytes that no
// block, record or free extent accounts for. Free space is never searched (deleted rows stay
// deleted) and nothing is read into the bytes of a record kept.
//
// A record of 0 bytes is never kept (a length of 0 cannot be told from a damaged one, and no
// DMI record is empty). In the library's own groups (7, 19, 35, 36, 37) a row record that is
// not well-formed is dropped, as is a malformed row index; a row index that names rows the
// bag no longer holds is rewritten without them and linked as the library links it.
//
// The new bag is written beside the damaged one with its owner, group and mode, flushed;
// the damaged file is kept under a new name (FILE.damaged, or FILE.damaged-N when that
// exists) and the new bag takes its place. A bag that `bag check` finds sound is left as it
// is. A file in which no bag structure can be found is past repair and is left as it is.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace host {

struct RepairedRecord {
    std::uint32_t key = 0;
    std::vector<unsigned char> bytes;
    std::string how;  // "as indexed", or how it was found again or changed
};

struct RepairPlan {
    std::uint32_t entriesPerBlock = 20;  // the system's bags are made with 20
    std::vector<RepairedRecord> kept;    // in the order of their places in the old file
    std::vector<std::string> dropped;    // one sentence each: which record, and why
    std::vector<std::string> notes;      // what else was found (a damaged header, links)
};

// What a repair of these bytes keeps and drops. False (and `error`) when no bag structure
// can be found in them: the file is past repair.
bool planRepair(const std::vector<unsigned char>& bytes, RepairPlan& plan, std::string& error);

// The bytes of a new, sound bag holding exactly the plan's records.
std::vector<unsigned char> buildBag(const RepairPlan& plan);

// The subcommand: reports what it kept and dropped on `out`, a one-line reason on `err` when
// it cannot repair; the exit status says whether the bag now in FILE's place is sound.
int bagRepair(const std::string& file, std::ostream& out, std::ostream& err);

}  // namespace host
