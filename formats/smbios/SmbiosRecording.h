// The SMBIOS table as a recording keeps it: the serial numbers, asset tags and UUIDs the
// firmware gives blanked (unless the user asks for them), and the file `dmidecode --dump-bin`
// writes of the table, which the system-information provider and dmidecode --from-dump read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace smbios {

// The version of SMBIOS the table follows, as the firmware's entry point gives it.
struct SmbiosVersion {
    std::uint8_t major = 0;
    std::uint8_t minor = 0;
    std::uint8_t docrev = 0;
};

// One field blanked: the structure's type, the field's offset in its formatted area and
// whether it is a string (else the 16-byte UUID).
struct BlankedField {
    std::uint8_t type = 0;
    std::size_t field = 0;
    bool string = true;
};

// The fields blanked: System Information (type 1) serial and UUID; Base Board (2) and Chassis
// (3) serial and asset tag; Processor (4) serial and asset tag; Memory Device (17) serial and
// asset tag. A string is overwritten in place with as many 'X' as it has characters, so that
// every other byte of the table stays where it was; the UUID becomes sixteen 0 bytes (what
// dmidecode shows as "Not Settable"). A field that the structure is too short to hold, or a
// string index of 0 or beyond its strings, is left alone. Returns how many fields were blanked.
std::size_t blankSerials(std::vector<std::uint8_t>& table);

// The bytes of a `dmidecode --dump-bin` file of `table`: the entry point at offset 0 with the
// table's address 32, the table at 32. A 64-bit "_SM3_" entry point for SMBIOS 3 and later
// (and for a table too long for the other), else the 32-bit "_SM_" one with its "_DMI_" part (its
// structure count counted from the table, its largest structure measured); a version of 0 is
// written as 2.0. Checksums set.
std::vector<std::uint8_t> smbiosDumpBin(const std::vector<std::uint8_t>& table,
                                        SmbiosVersion version);

}  // namespace smbios
