// One DMI row of a group, loaded from the bag on construction and saved on destruction.
//
// Stored as the record (group << 16) | row: tag (the key itself), expiry, NumAttributes and
// the attribute records. Every store failure is silent and every
// gatherer-facing operation yields 1. A null BagFile* loads nothing and stores nothing.
//
// Within a fill that writes the whole group (dmibag/DMIFillBag.h), each row is written whole:
// a stored row that this object changes is saved holding exactly the attributes set through
// it, one of each id; attributes of other ids and further attributes of an id (left by
// another writer, or by damage) are dropped.
#pragma once

#include <cstdint>
#include <vector>

#include "contracts/DmiRecords.h"

class BagFile;
class DMIAttributeRecord;

inline constexpr std::int32_t kDmiNeverExpires = -1;

class DMIGroupRecord {
  public:
    DMIGroupRecord(BagFile* bag, std::uint16_t groupId, std::uint16_t row, std::uint8_t keyMask,
                   std::int32_t lifetime);
    ~DMIGroupRecord();
    DMIGroupRecord(const DMIGroupRecord&) = delete;
    DMIGroupRecord& operator=(const DMIGroupRecord&) = delete;

    // Types 1, 3, 5: a 15-byte record.
    std::int32_t SetIntegerAttribute(std::uint16_t id, std::uint16_t type, std::uint32_t value);
    // Types 7, 8: an (n + 17)-byte record; a null text counts as "".
    std::int32_t SetStringAttribute(std::uint16_t id, std::uint16_t type, const char* text);
    std::int32_t RegisterRow();

    // The other encodings of the value-type table (no gatherer of this system writes them).
    // Types 2, 6: a 19-byte record.
    std::int32_t SetInteger64Attribute(std::uint16_t id, std::uint16_t type, std::uint64_t value);
    // Type 7 with any bytes: an (n + 17)-byte record.
    std::int32_t SetOctetStringAttribute(std::uint16_t id, const void* bytes, std::uint32_t length);
    // Type 11, 28 bytes of DMI date text: a 39-byte record.
    std::int32_t SetDateAttribute(std::uint16_t id, const char* dateText);

    // Lower operations.
    void Load();
    void Save();
    void StoreAttribute(const DMIAttributeRecord& attribute);
    void RemoveAttribute(std::uint16_t id);
    // A new copy of the first attribute with this id, or null; the caller deletes it.
    DMIAttributeRecord* FindAttribute(std::uint16_t id) const;
    std::uint16_t ComputeRowTag() const;

    // Observers.
    std::uint32_t key() const { return key_; }
    std::uint16_t rowTag() const { return rowTag_; }
    std::uint32_t numAttributes() const;
    const unsigned char* bytes() const { return buffer_; }
    std::uint32_t usedLength() const { return used_; }
    std::uint32_t capacity() const { return capacity_; }
    bool changed() const { return changed_; }

  private:
    void Release();
    bool Grow(std::uint32_t needed);
    // A stored row keeps only what this object set: the first attribute of each id set
    // through it, no attribute of another id (a fill writes whole rows).
    void KeepOnlySet();

    // State.
    std::uint32_t key_;
    std::uint32_t capacity_ = 0;
    std::uint32_t used_ = 0;
    std::uint16_t groupId_;
    std::uint16_t row_;
    std::uint16_t rowTag_ = 0xFFFF;
    unsigned char* buffer_ = nullptr;
    BagFile* bag_;
    bool changed_ = false;
    bool loaded_ = false;                // the buffer came from the store
    std::vector<std::uint16_t> setIds_;  // the ids set through this object
    std::int32_t lifetime_;
    std::uint8_t keyMask_;
};
