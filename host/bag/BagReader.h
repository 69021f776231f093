// The host's reader of the DMI bag file (KOVRDMI.BAG): its record store (host/bag/BagStore.h)
// and the DMI rows, attributes and row indexes stored in it (host/bag/BagDmiRows.h), read back
// without the library; host/bag/BagPrinter.h shows them.
//
// The file is read whole into memory with shared reads (host/system/SharedFileRead.h), so it
// cannot be read while the library holds it for a call. Everything is decoded with bounds
// checks: a damaged or foreign file is described as far as it can be and never makes the
// reader loop or read outside the file.
//
// checkBag reports what the library would refuse (BagFile::Open refuses a file with any
// store-level problem and changes nothing in it) and what it would ignore or replace (a
// malformed row record or row index), each as one sentence naming the place.
#pragma once

#include <string>
#include <vector>

#include "host/bag/BagDmiRows.h"
#include "host/bag/BagStore.h"

namespace host {

struct BagDocument {
    BagStore store;
    std::vector<DmiGroup> groups;       // by ascending group id
    std::vector<std::string> problems;  // empty for a sound bag
    // The first of them that are the record store's: the library refuses such a file.
    std::vector<std::string> storeProblems;
};

// Reads and decodes the bag. False (and `error`) only when the file cannot be opened or
// read, is held by another program, or is too large; a damaged file reads with problems.
bool readBag(const std::string& path, BagDocument& document, std::string& error,
             const BagReadOptions& options = {});

// Decodes bytes already in memory (the whole file).
void decodeBag(const std::vector<unsigned char>& bytes, BagDocument& document,
               const BagReadOptions& options = {});

// True when the bag is sound; otherwise `problems` names what is wrong, one sentence each
// (a file that cannot be read gives one problem saying why).
bool checkBag(const std::string& path, std::vector<std::string>& problems,
              const BagReadOptions& options = {});

}  // namespace host
