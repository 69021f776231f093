// The DMI rows of one group read back from a bag file for the adapter tests, through the tests'
// one bag reader (tests/support/BagRows.h), by a route independent of the library's own store.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace adaptertest {

struct BagAttribute {
    std::uint16_t type = 0;
    std::uint32_t integer = 0;  // integer types
    std::string text;           // string types
};

using BagRow = std::map<std::uint32_t, BagAttribute>;  // attribute id -> attribute
using BagGroupRows = std::map<std::uint16_t, BagRow>;  // row number -> row

// The row records of `group` in the bag at `path`; empty when the file is missing. A damaged
// file or record fails the calling test.
BagGroupRows readGroup(const std::string& path, std::uint16_t group);

}  // namespace adaptertest
