// One encoded DMI attribute record: id, length, type, value.
#pragma once

#include <cstdint>

class DMIGroupRecord;

class DMIAttributeRecord {
  public:
    // Values of the wider encodings, so that the constructors cannot be confused.
    struct Integer64 {
        std::uint64_t value;
    };
    struct Octets {
        const void* bytes;
        std::uint32_t length;  // taken modulo 65536
    };
    struct DateText {
        const char* text;  // up to 28 bytes are taken; a shorter text is padded with zeros
    };

    // Each of these encodes the record and, when `owner` is not null, stores it into the
    // owning row at once (DMIGroupRecord::StoreAttribute).
    // 32-bit number (types 1, 3, 5): 15 bytes.
    DMIAttributeRecord(DMIGroupRecord* owner, std::uint16_t id, std::uint16_t type,
                       std::uint32_t value);
    // NUL-terminated text (types 7, 8): n + 17 bytes, n = length modulo 65536; null = "".
    DMIAttributeRecord(DMIGroupRecord* owner, std::uint16_t id, std::uint16_t type,
                       const char* text);
    // 8 bytes (types 2, 6): 19 bytes.
    DMIAttributeRecord(DMIGroupRecord* owner, std::uint16_t id, std::uint16_t type,
                       Integer64 value);
    // n bytes of any value (type 7): n + 17 bytes.
    DMIAttributeRecord(DMIGroupRecord* owner, std::uint16_t id, std::uint16_t type, Octets value);
    // 28 bytes of DMI date text (type 11): 39 bytes.
    DMIAttributeRecord(DMIGroupRecord* owner, std::uint16_t id, DateText value);
    // A copy of an encoded record from a row's buffer (FindAttribute).
    DMIAttributeRecord(DMIGroupRecord* owner, const unsigned char* encoded, std::uint32_t length);
    ~DMIAttributeRecord();
    DMIAttributeRecord(const DMIAttributeRecord&) = delete;
    DMIAttributeRecord& operator=(const DMIAttributeRecord&) = delete;

    // -1 when there is no encoding (the bytes could not be allocated).
    std::int32_t id() const;
    std::int32_t type() const;
    std::uint32_t length() const { return length_; }
    // The 32-bit value at offset 10 (0 when the record is shorter).
    std::uint32_t value() const;
    // The value bytes from offset 10, or null.
    const unsigned char* valueBytes() const;
    const unsigned char* bytes() const { return bytes_; }
    DMIGroupRecord* owner() const { return owner_; }

  private:
    bool allocate(std::uint32_t length, std::uint16_t id, std::uint16_t type);
    void storeIntoOwner();

    unsigned char* bytes_ = nullptr;
    std::uint32_t length_ = 0;
    DMIGroupRecord* owner_;
};
