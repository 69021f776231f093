// What the host tells about the bag after a run: where it is, whether it exists, how many
// rows each group has and the rows themselves (for the descriptions the packets lack).
//
// The bag is shared with other programs, so the read-back costs what the run wrote: the
// record store (its header and index blocks) is walked and checked as the library checks it,
// every group's rows are counted from the store's keys, and only the records of the groups
// the run wrote are read and decoded. A malformed row or row index of another group is not
// this run's and is not named here (`dovozir-host bag check` names every one).
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "host/bag/BagStore.h"
#include "host/bag/DmiBagContents.h"
#include "host/bag/DmiBagLocation.h"

namespace host {

// What a group's row index names, as the read-back found it.
struct BagRowIndex {
    bool present = false;             // the group has an index record
    bool wellFormed = false;          // of the length its node count gives
    std::vector<std::uint32_t> rows;  // the rows its nodes name: ascending, each once
};

struct BagSummary {
    BagLocation location;
    bool exists = false;
    bool read = false;                       // the bag reader could read it
    std::string error;                       // why it could not
    std::vector<std::string> problems;       // what the bag reader found wrong in it
    std::vector<std::string> storeProblems;  // of those, the record store's: the library
                                             // refuses the file
    std::map<std::uint32_t, std::size_t> rowsPerGroup;
    BagContents contents;
    std::map<std::uint32_t, BagRowIndex> rowIndexes;  // of each group the run wrote
    std::size_t recordsDecoded = 0;                   // row and index records read and decoded
};

// How much of the bag a read-back judges: the store with its verdict and every group's rows
// counted (after a run), or only the rows of the groups asked for (before the fills, for the
// comparison with the last inventory): then `problems`, `storeProblems` and `rowsPerGroup`
// stay empty, and the other programs' records are passed over as the chain is walked.
enum class BagReadBack { Judged, ContentsOnly };

// Locates the bag as the library does and reads it back for a run that wrote `groups`.
BagSummary summarizeBag(const std::string& libraryDir, const std::set<std::uint32_t>& groups,
                        BagReadBack scope = BagReadBack::Judged);

// Reads the bag at `path` into `summary` (its location and existence already set) for a run
// that wrote `groups`.
void readBagSummary(const std::string& path, const std::set<std::uint32_t>& groups,
                    BagSummary& summary, const BagReadOptions& options = {},
                    BagReadBack scope = BagReadBack::Judged);

}  // namespace host
