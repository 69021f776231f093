// An owned, NUL-terminated single-byte text. A Str without text (null pointer) stands for
// the empty text in every operation. Buffer growth follows fixed rules so that capacities
// are predictable: see assign and append.
#pragma once

#include <cstdint>

class Str {
  public:
    Str();
    explicit Str(const char* text);
    // The text of message `messageId` from the message library, or no text when the message
    // does not exist. `module` reads another string table instead (none in this library).
    explicit Str(std::uint32_t messageId, void* module = nullptr);
    Str(const Str& other);
    Str& operator=(const Str& other);
    ~Str();

    const char* text() const { return text_; }
    // The text, or "" when there is none.
    const char* c_str() const { return text_ ? text_ : ""; }
    std::uint32_t capacity() const { return capacity_; }
    std::uint32_t length() const;

    void assign(const char* text);
    void assign(const Str& other);
    void append(const Str& other);
    void append(const char* text);
    static Str concatenate(const Str& a, const Str& b);

  private:
    // Takes a buffer of exactly the text's length + 1 (for constructors: no buffer yet).
    void copyExact(const char* text);

    std::uint32_t capacity_ = 0;
    char* text_ = nullptr;
};
