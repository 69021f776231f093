// The host's reader of the DMI bag file (KOVRDMI.BAG): its record store (host/bag/BagStore.h)
// and the DMI rows, attributes and row indexes stored in it (host/bag/BagDmiRows.h), read back
// without the library; host/bag/BagPrinter.h shows them.
//
// The file is read whole into memory with shared reads (host/system/SharedFileRead.h), so it
// cannot be read while the library holds it for a call. Everything is decoded with bounds
// checks: a damaged or foreign file is described as far as it can be and never makes the
// reader loop or read outside the file.
//
// The bag is judged on two counts, apart: its record store, as the library's open judges it
// (host/bag/BagStoreVerdict.h: sound, mended at open, unlinked, refused), and the DMI rows
// of the groups the library writes (a malformed row record or row index, an index that names
// a row the bag does not hold or is not linked as the library links it). What is odd in
// other programs' groups is noted, never counted as damage. checkBag reports both, each
// finding as one sentence naming the place.
#pragma once

#include <string>
#include <vector>

#include "host/bag/BagDmiRows.h"
#include "host/bag/BagStore.h"
#include "host/bag/BagStoreVerdict.h"

namespace host {

struct BagDocument {
    BagStore store;
    std::vector<DmiGroup> groups;       // by ascending group id
    std::vector<std::string> problems;  // empty for a sound bag: the store's, then the rows'
    StoreVerdict storeVerdict = StoreVerdict::Sound;
    std::vector<std::string> storeFindings;  // what keeps the store from being sound
    // The store's findings when the library refuses the file (the verdict is refused), else
    // empty.
    std::vector<std::string> storeProblems;
    std::vector<std::string> dmiProblems;  // the library's groups
    // No damage: what is odd in other programs' groups, and the traces of a write that
    // stopped (host/bag/BagStoreVerdict.h).
    std::vector<std::string> notes;
};

// Reads and decodes the bag. False (and `error`) only when the file cannot be opened or
// read, is held by another program, or is too large; a damaged file reads with problems.
bool readBag(const std::string& path, BagDocument& document, std::string& error,
             const BagReadOptions& options = {});

// The whole file's bytes, read as readBag reads them (shared reads, at most `limit` bytes).
bool readBagBytes(const std::string& path, std::vector<unsigned char>& bytes, std::string& error,
                  std::uint64_t limit = BagReadOptions{}.maximumFileSize);

// Decodes bytes already in memory (the whole file).
void decodeBag(const std::vector<unsigned char>& bytes, BagDocument& document,
               const BagReadOptions& options = {});

// True when the bag is sound; otherwise `problems` names what is wrong, one sentence each
// (a file that cannot be read gives one problem saying why).
bool checkBag(const std::string& path, std::vector<std::string>& problems,
              const BagReadOptions& options = {});

}  // namespace host
