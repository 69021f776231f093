// The key stream that hides the description texts of eisacfg.dat. The reader in the library
// and the tool that writes the file both take the seed and the step from here, so the two
// can never disagree.
#pragma once

#include <cstddef>
#include <cstdint>

namespace eisacfg {

// Every record's text starts again at the seed; the key grows by the step (modulo 256)
// after each byte. The step is odd, so the key runs through all 256 values before it
// repeats.
inline constexpr std::uint8_t kScrambleSeed = 0xA5;
inline constexpr std::uint8_t kScrambleStep = 0x3B;

// XORs `length` bytes with the key stream. Scrambling and unscrambling are the same
// operation.
inline void scramble(unsigned char* bytes, std::size_t length) {
    std::uint8_t key = kScrambleSeed;
    for (std::size_t i = 0; i < length; ++i) {
        bytes[i] = static_cast<unsigned char>(bytes[i] ^ key);
        key = static_cast<std::uint8_t>(key + kScrambleStep);
    }
}

}  // namespace eisacfg
