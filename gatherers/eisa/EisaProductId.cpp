#include "gatherers/eisa/EisaProductId.h"

#include <cstring>

#include "framework/HexStr.h"

namespace {
// Letter code 0 is '@'; the codes 1 to 26 are 'A' to 'Z'.
constexpr std::uint8_t kLetterBase = 0x40;
constexpr std::uint8_t kLetterMask = 0x1F;
constexpr std::uint32_t kDigitCount = 4;
}  // namespace

void decodeEisaProductId(const std::uint8_t* bytes, char* text) {
    text[0] = static_cast<char>(kLetterBase + ((bytes[0] >> 2) & kLetterMask));
    text[1] = static_cast<char>(kLetterBase + (((bytes[0] & 0x03) << 3) | (bytes[1] >> 5)));
    text[2] = static_cast<char>(kLetterBase + (bytes[1] & kLetterMask));
    HexStr digits(static_cast<std::uint16_t>((bytes[2] << 8) | bytes[3]), kDigitCount, '0');
    // Sixteen bits never give more than four digits.
    std::memcpy(text + kEisaManufacturerCodeLength, digits.c_str(), kDigitCount);
    text[kEisaIdStringSize - 1] = '\0';
}
