#include "framework/Str.h"

#include <cstring>

#include "framework/MessageLibrary.h"

namespace {
std::uint32_t lengthOf(const char* text) {
    return text ? static_cast<std::uint32_t>(std::strlen(text)) : 0;
}
constexpr int kMessageBufferSize = 256;
}  // namespace

Str::Str() = default;

// A constructed text gets a buffer of exactly its length + 1; only assign and append leave
// room to grow.
Str::Str(const char* text) {
    copyExact(text ? text : "");
}

Str::Str(std::uint32_t messageId, void* module) {
    char buffer[kMessageBufferSize] = {};
    int n = messages::loadText(messageId, buffer, kMessageBufferSize, module);
    if (n > 0) {
        buffer[n < kMessageBufferSize ? n : kMessageBufferSize - 1] = '\0';
        copyExact(buffer);
    }
}

Str::Str(const Str& other) {
    if (other.text_) copyExact(other.text_);
}

void Str::copyExact(const char* text) {
    capacity_ = lengthOf(text) + 1;
    text_ = new char[capacity_];
    std::memcpy(text_, text, capacity_);
}

Str& Str::operator=(const Str& other) {
    if (this != &other) {
        if (other.text_)
            assign(other.text_);
        else {
            delete[] text_;
            text_ = nullptr;
            capacity_ = 0;
        }
    }
    return *this;
}

Str::~Str() {
    delete[] text_;
}

std::uint32_t Str::length() const {
    return lengthOf(text_);
}

void Str::assign(const char* text) {
    if (!text) text = "";
    std::uint32_t n = lengthOf(text) + 1;
    if (capacity_ < n || capacity_ > 2 * n) {
        // The new text may live inside the old buffer: copy before freeing.
        char* fresh = new char[n * 3 / 2];
        std::memcpy(fresh, text, n);
        delete[] text_;
        text_ = fresh;
        capacity_ = n * 3 / 2;
        return;
    }
    std::memmove(text_, text, n);
}

void Str::assign(const Str& other) {
    assign(other.text_);
}

void Str::append(const char* text) {
    std::uint32_t add = lengthOf(text);
    std::uint32_t current = lengthOf(text_);
    std::uint32_t m = current + add + 1;
    if (m > capacity_) {
        std::uint32_t cap = m * 3 / 2;
        char* fresh = new char[cap];
        if (text_) std::memcpy(fresh, text_, current);
        fresh[current] = '\0';
        if (add) std::memcpy(fresh + current, text, add);
        fresh[current + add] = '\0';
        delete[] text_;
        text_ = fresh;
        capacity_ = cap;
        return;
    }
    if (add) std::memmove(text_ + current, text, add);
    text_[current + add] = '\0';
}

void Str::append(const Str& other) {
    append(other.text_);
}

Str Str::concatenate(const Str& a, const Str& b) {
    std::uint32_t la = lengthOf(a.text_), lb = lengthOf(b.text_);
    Str result;
    result.capacity_ = la + lb + 1;
    result.text_ = new char[result.capacity_];
    if (la) std::memcpy(result.text_, a.text_, la);
    if (lb) std::memcpy(result.text_ + la, b.text_, lb);
    result.text_[la + lb] = '\0';
    return result;
}
