// The EISA gatherer's built-in manufacturer table: three-letter EISA manufacturer codes
// against the message numbers of the manufacturers' names in the message-text library.
#pragma once

#include <cstddef>
#include <cstdint>

struct EisaVendorRow {
    char code[4];  // three letters and a NUL
    std::uint16_t messageId;
};

inline constexpr std::size_t kEisaVendorRowCount = 262;
extern const EisaVendorRow kEisaVendorTable[];

// The message number of the first row whose code equals the zero-terminated `code`; 0 when
// none does (and for a null `code`). At most four characters of `code` are read, and none
// after its NUL.
std::uint16_t eisaManufacturerMessage(const char* code);
