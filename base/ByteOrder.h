// Little-endian encoding and decoding of packed fields. Every byte that goes to disk, into a
// packet or comes back from a provider passes through these helpers; nothing casts packed
// structures.
#pragma once

#include <cstddef>
#include <cstdint>

namespace le {

inline std::uint16_t get16(const void* p, std::size_t offset = 0) {
    auto* b = static_cast<const unsigned char*>(p) + offset;
    return static_cast<std::uint16_t>(b[0] | (b[1] << 8));
}

inline std::uint32_t get32(const void* p, std::size_t offset = 0) {
    auto* b = static_cast<const unsigned char*>(p) + offset;
    return static_cast<std::uint32_t>(b[0]) | (static_cast<std::uint32_t>(b[1]) << 8) |
           (static_cast<std::uint32_t>(b[2]) << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
}

inline std::uint8_t get8(const void* p, std::size_t offset = 0) {
    return static_cast<const unsigned char*>(p)[offset];
}

inline void put8(void* p, std::size_t offset, std::uint8_t v) {
    static_cast<unsigned char*>(p)[offset] = v;
}

inline void put16(void* p, std::size_t offset, std::uint16_t v) {
    auto* b = static_cast<unsigned char*>(p) + offset;
    b[0] = static_cast<unsigned char>(v);
    b[1] = static_cast<unsigned char>(v >> 8);
}

inline void put32(void* p, std::size_t offset, std::uint32_t v) {
    auto* b = static_cast<unsigned char*>(p) + offset;
    b[0] = static_cast<unsigned char>(v);
    b[1] = static_cast<unsigned char>(v >> 8);
    b[2] = static_cast<unsigned char>(v >> 16);
    b[3] = static_cast<unsigned char>(v >> 24);
}

}  // namespace le
