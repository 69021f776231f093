// A fuzz input read as a script of answers: each call of a stand-in provider takes its
// answer from the next bytes. An exhausted script reads as zeros, so every answer after it
// is "the call failed" and the scans that ask for more stop by themselves.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace fuzzscript {

class Reader {
  public:
    Reader() = default;
    Reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    std::uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
    std::uint16_t u16() {
        std::uint16_t lo = byte();
        return static_cast<std::uint16_t>(lo | (byte() << 8));
    }
    // Copies up to `n` bytes to `out` (zeros past the end); the number that came from input.
    std::size_t bytes(void* out, std::size_t n) {
        const std::size_t have = at_ < size_ ? size_ - at_ : 0;
        const std::size_t take = n < have ? n : have;
        if (take) std::memcpy(out, data_ + at_, take);
        if (n > take) std::memset(static_cast<std::uint8_t*>(out) + take, 0, n - take);
        at_ += take;
        return take;
    }
    void skip(std::size_t n) { at_ = n < size_ - at_ ? at_ + n : size_; }
    bool done() const { return at_ >= size_; }
    std::size_t left() const { return at_ < size_ ? size_ - at_ : 0; }
    const std::uint8_t* here() const { return data_ + at_; }

  private:
    const std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t at_ = 0;
};

}  // namespace fuzzscript

// Exported by the stand-in providers: the script of the calls that follow.
extern "C" {
using FuzzSetScriptFn = void (*)(const std::uint8_t* data, std::size_t size);
inline constexpr const char* kFuzzSetScript = "FuzzSetScript";
}
