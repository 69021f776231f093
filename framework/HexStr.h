// Upper-case hexadecimal text of a number, padded in front to a minimum width.
#pragma once

#include <cstdint>

#include "framework/Str.h"

class HexStr : public Str {
  public:
    HexStr(std::uint16_t value, std::uint32_t width, char fill);
    HexStr(std::uint32_t value, std::uint32_t width, char fill);
};
