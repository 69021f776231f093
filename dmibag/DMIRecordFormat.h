// The checks the library makes of a DMI record it reads back from the bag; the records
// themselves are laid out in contracts/DmiRecords.h.
#pragma once

#include <cstdint>

#include "contracts/DmiRecords.h"

namespace dmirecord {

// The shortest record that holds a value of this type (a reader needs no more; the library
// writes the lengths of contracts/DmiRecords.h). Unknown types need the 10-byte header only.
std::uint32_t minimumAttributeLength(std::uint16_t type);

// The attribute at `p` with `available` bytes up to the end of its row: its length is at
// least the 10-byte header and its type's minimum (for strings 14 + n) and fits.
bool attributeIsWellFormed(const unsigned char* p, std::uint32_t available);

// A row record after the tag check: at least its header, exactly NumAttributes
// well-formed attributes, nothing after the last one.
bool rowRecordIsWellFormed(const unsigned char* p, std::uint32_t length);

// A row index: at least its header, exactly numRows nodes and nothing after them, linked as
// SetNode links them (unless a node is tagged 0xFFFF, which can never be linked).
bool rowIndexIsWellFormed(const unsigned char* p, std::uint32_t length);

}  // namespace dmirecord
