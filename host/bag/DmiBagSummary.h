// What the host tells about the bag after a run: where it is, whether it exists, how many
// rows each group has and the rows themselves (for the descriptions the packets lack).
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "host/bag/DmiBagContents.h"
#include "host/bag/DmiBagLocation.h"

namespace host {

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
    nlohmann::json document;  // the bag reader's JSON form of the file, when read
};

// Locates the bag as the library does and reads it.
BagSummary summarizeBag(const std::string& libraryDir);

}  // namespace host
