// The compressed EISA product identifier: four bytes that carry three letters of five bits
// each and four hexadecimal digits.
#pragma once

#include <cstddef>
#include <cstdint>

// Seven characters and a zero byte.
inline constexpr std::size_t kEisaIdStringSize = 8;
// The manufacturer code is the first three characters.
inline constexpr std::size_t kEisaManufacturerCodeLength = 3;

// Writes the seven-character text of the identifier `bytes` (in stored order) and a zero
// byte to `text`: 04 43 12 34 gives ABC1234.
void decodeEisaProductId(const std::uint8_t* bytes, char* text);
