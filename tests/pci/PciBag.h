// DMI rows read back from a bag file for the PCI tests, through the tests' one bag reader
// (tests/support/BagRows.h), by a route independent of the library's own store and row code.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace pcitest {

struct DmiValue {
    std::uint16_t type = 0;
    std::uint32_t integer = 0;  // integer types
    std::string text;           // string types
};

struct DmiRow {
    std::uint32_t tag = 0;
    std::uint32_t expiry = 0;
    std::map<std::uint16_t, DmiValue> attributes;
};

// Every row record of `group` with a row number from 0 to `lastRow`, by row number. A row
// record that cannot be decoded is left out and named in `problems`.
std::map<std::uint16_t, DmiRow> readGroupRows(const std::string& bagPath, std::uint16_t group,
                                              std::uint16_t lastRow, std::string& problems);

// The group's row index: row tag -> row number, in no particular order; empty when absent.
std::map<std::uint16_t, std::uint16_t> readRowIndex(const std::string& bagPath,
                                                    std::uint16_t group);

}  // namespace pcitest
