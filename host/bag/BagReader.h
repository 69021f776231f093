// The host's reader of the DMI bag file (KOVRDMI.BAG): its record store and
// the DMI rows, attributes and row indexes stored in it, read back without the library.
//
// The file is opened read-only with shared reads (FILE_SHARE_READ on Windows, a shared
// flock on POSIX), so it cannot be read while the library holds it for a call, and read
// whole into memory. Everything is decoded with bounds checks: a damaged or foreign file is
// described as far as it can be and never makes the reader loop or read outside the file.
//
// checkBag reports what the library would refuse (BagFile::Open refuses a file with any
// store-level problem and changes nothing in it) and what it would ignore or replace (a
// malformed row record or row index), each as one sentence naming the place.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <ostream>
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

// ------------------------------------------------------------------ the record store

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
    std::vector<BagEntry> entries;            // every entry of those blocks, in chain order
};

// ------------------------------------------------------------------ DMI contents

struct DmiAttribute {
    std::uint32_t id = 0;
    std::uint32_t length = 0;  // the record's length field
    std::uint16_t type = 0;
    std::string typeName;    // "integer", "display string", ... or "type N"
    bool wellFormed = true;  // long enough for its type
    // The value: numbers for types 1, 2, 3, 5, 6 (5 and 6 as signed values), text for 8
    // and 11, bytes for 7 and unknown types.
    bool isNumber = false;
    bool isSigned = false;
    std::uint64_t number = 0;
    std::string text;
    std::vector<unsigned char> bytes;
};

struct DmiRow {
    std::uint16_t row = 0;
    std::uint32_t key = 0;
    std::uint32_t length = 0;
    std::uint32_t tag = 0;
    std::uint32_t expiry = 0;
    std::uint32_t numAttributes = 0;
    std::vector<DmiAttribute> attributes;
    bool usedByLibrary = true;  // false: the library treats it as absent (see `problem`)
    std::string problem;
};

struct DmiIndexNode {
    std::uint16_t tag = 0;
    std::uint16_t row = 0;
    std::uint16_t next = 0;
    std::uint16_t prev = 0;
};

struct DmiRowIndex {
    bool present = false;
    std::uint32_t length = 0;
    std::uint32_t numRows = 0;
    std::uint16_t first = 0xFFFF;
    std::uint16_t last = 0xFFFF;
    std::vector<DmiIndexNode> nodes;
    bool usedByLibrary = true;
    std::string problem;
};

struct DmiGroup {
    std::uint16_t id = 0;
    DmiRowIndex index;
    std::vector<DmiRow> rows;  // by ascending row number
};

struct BagDocument {
    BagStore store;
    std::vector<DmiGroup> groups;       // by ascending group id
    std::vector<std::string> problems;  // empty for a sound bag
};

// Reads and decodes the bag. False (and `error`) only when the file cannot be opened or
// read, is held by another program, or is too large; a damaged file reads with problems.
bool readBag(const std::string& path, BagDocument& document, std::string& error,
             const BagReadOptions& options = {});

// Decodes bytes already in memory (the whole file).
void decodeBag(const std::vector<unsigned char>& bytes, BagDocument& document,
               const BagReadOptions& options = {});

// Every group, its row index, every row and attribute with its type decoded and its
// value shown, then the problems found (if any).
bool dumpBag(const std::string& path, std::ostream& out, std::string& error,
             const BagReadOptions& options = {});
void dumpBag(const BagDocument& document, std::ostream& out);

// The same as JSON; null (and `error`) when the file cannot be read.
nlohmann::json bagToJson(const std::string& path, std::string& error,
                         const BagReadOptions& options = {});
nlohmann::json bagToJson(const BagDocument& document);

// True when the bag is sound; otherwise `problems` names what is wrong, one sentence each
// (a file that cannot be read gives one problem saying why).
bool checkBag(const std::string& path, std::vector<std::string>& problems,
              const BagReadOptions& options = {});

// Helpers for reports.
std::string dmiTypeName(std::uint16_t type);
// "never" (0xFFFFFFFF), "not set" (0), otherwise the DMI clock as "1990+Y day D hh:mm:ss"
// (years of 360 days from 1990, as the library counts them).
std::string describeExpiry(std::uint32_t expiry);

}  // namespace host
