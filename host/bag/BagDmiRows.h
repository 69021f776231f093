// The DMI rows, attributes and row indexes held in the bag's records (contracts/DmiRecords.h),
// decoded without the library, with what the library would ignore or replace.
#pragma once

#include <cstdint>
#include <string>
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
// id, each with its rows by ascending row number. A malformed row record or row index, or an
// index that does not link as the library links it, adds one sentence to `problems`.
void decodeDmi(const std::vector<unsigned char>& bytes, const BagStore& store,
               std::vector<DmiGroup>& groups, std::vector<std::string>& problems);

// For reports: the name of a value type ("integer", ... or "type N").
std::string dmiTypeName(std::uint16_t type);
// "never" (0xFFFFFFFF), "not set" (0), otherwise the DMI clock as "1990+Y day D hh:mm:ss"
// (years of 360 days from 1990, as the library counts them).
std::string describeExpiry(std::uint32_t expiry);

}  // namespace host
