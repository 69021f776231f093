// The DMI rows, attributes and row indexes held in the bag's records (contracts/DmiRecords.h),
// decoded without the library, with what the library would ignore or replace.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "host/bag/BagStore.h"

namespace host {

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

// Decodes the records of `store` (in `bytes`, the whole file) as DMI groups, by ascending group
// id, each with its rows by ascending row number. In the groups the library writes
// (host/bag/DmiGroups.h), a malformed row record or row index, an index that does not link as
// the library links it or that names a row the bag does not hold adds one sentence to
// `problems`. In every other group the same findings go to `notes`: those records are other
// programs', which may keep there what they like; they are no damage to the bag. A record of
// 0 bytes is a problem in any group.
void decodeDmi(const std::vector<unsigned char>& bytes, const BagStore& store,
               std::vector<DmiGroup>& groups, std::vector<std::string>& problems,
               std::vector<std::string>& notes);

// The `length` bytes at `p` are a well-formed DMI record of `key`: a row record that carries
// its key and whose attributes fill it exactly, or a row index whose nodes fill it exactly.
bool isDmiRecordOf(const unsigned char* p, std::uint32_t length, std::uint32_t key);

// The row index stored in the `length` bytes at `p`, decoded as the bag reader decodes it.
DmiRowIndex readRowIndex(const unsigned char* p, std::uint32_t length);

// The length of the well-formed row record of `key` that begins at `at` (its tag is the key,
// its attributes end it), or 0 when none begins there. Row indexes carry no key: 0. With
// `asWritten`, only a row as the library writes one counts: at least one attribute, each of
// a value type the row tag knows (1, 2, 3, 5, 6, 7, 8, 11).
std::uint32_t dmiRowLengthAt(const std::vector<unsigned char>& bytes, std::uint64_t at,
                             std::uint32_t key, bool asWritten = false);

// The row index the library's SetNode builds when the (tag, row) pairs are registered in
// this order: a tag registered again (other than 0xFFFF, which is never found) only moves
// its row; every new node is linked after the last.
DmiRowIndex linkIndex(const std::vector<std::pair<std::uint16_t, std::uint16_t>>& tagRows);

// The stored bytes of a row index.
std::vector<unsigned char> encodeIndex(const DmiRowIndex& index);

// Group `id` is written by the library's gatherers (7, 19, 35, 36, 37).
bool isLibraryGroup(std::uint32_t id);

// For reports: the name of a value type ("integer", ... or "type N").
std::string dmiTypeName(std::uint16_t type);
// "never" (0xFFFFFFFF), "not set" (0), otherwise the DMI clock as "1990+Y day D hh:mm:ss"
// (years of 360 days from 1990, as the library counts them).
std::string describeExpiry(std::uint32_t expiry);

}  // namespace host
