#include "framework/HexStr.h"

#include <string>

namespace {
std::string hexText(std::uint32_t value, std::uint32_t width, char fill) {
    static const char kDigits[] = "0123456789ABCDEF";
    char digits[8];
    int n = 0;
    do {
        digits[n++] = kDigits[value & 0xF];
        value >>= 4;
    } while (value != 0);
    std::string out;
    if (width > static_cast<std::uint32_t>(n)) out.assign(width - n, fill);
    while (n > 0) out.push_back(digits[--n]);
    return out;
}
}  // namespace

HexStr::HexStr(std::uint16_t value, std::uint32_t width, char fill) {
    assign(hexText(value, width, fill).c_str());
}

HexStr::HexStr(std::uint32_t value, std::uint32_t width, char fill) {
    assign(hexText(value, width, fill).c_str());
}
