// DMI rows read back from a bag file for the PCI tests. The records come through the library's
// own record store (BagFile), which the store's own tests and the host's independent reader
// check; the rows and row index are decoded here from the stored bytes, independently of the
// library's DMI row code, so that what the tests see is the bytes the library wrote.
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
