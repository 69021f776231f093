// "bag repair FILE": a damaged bag, which the library refuses and never changes, made usable
// again without losing what can still be read.
//
// Every record that can be read soundly is copied, keys and bytes unchanged (other programs'
// groups included), into a new bag beside the damaged one; the damaged file is kept under a
// new name (FILE.damaged, or FILE.damaged-N when that exists) and the new bag takes its
// place. A record can be read soundly when its entry's bytes lie inside the file, clear of
// the index blocks and of every other record kept. Where entries conflict (two for one key,
// or areas that overlap) the one whose bytes are a well-formed DMI record of its key wins. A
// DMI row record carries its own key in its first four bytes: a row whose entry was damaged
// (its key, offset or length) or lost with a broken index chain is found again by that key in
// the bytes that no entry accounts for. Free space is never searched, so deleted rows stay
// deleted. A sound bag is left as it is.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace host {

struct RepairedRecord {
    std::uint32_t key = 0;
    std::vector<unsigned char> bytes;
    std::string how;  // "as indexed", or how it was found again
};

struct RepairPlan {
    std::uint32_t entriesPerBlock = 20;  // the system's bags are made with 20
    std::vector<RepairedRecord> kept;    // in the order of the old index
    std::vector<std::string> dropped;    // one sentence each
};

// What a repair of these bytes keeps and drops. False (and `error`) when they are not a bag
// at all (no header with the signature and magic), so that nothing can be kept.
bool planRepair(const std::vector<unsigned char>& bytes, RepairPlan& plan, std::string& error);

// The bytes of a new, sound bag holding exactly the plan's records.
std::vector<unsigned char> buildBag(const RepairPlan& plan);

// The subcommand: reports what it kept and dropped on `out`, a one-line reason on `err` when
// it cannot repair; the exit status says whether the bag now in FILE's place is sound.
int bagRepair(const std::string& file, std::ostream& out, std::ostream& err);

}  // namespace host
