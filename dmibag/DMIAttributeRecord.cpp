/*
 * Encodes an attribute into one heap buffer that the record owns, and reads the fields back out of
 * it. The constructors that take a value share a path: allocate and fill the header, write the
 * value, then hand the finished record to the owner. If allocation fails the buffer stays null,
 * nothing is stored, and the readers return their fallback values.
 */
#include "dmibag/DMIAttributeRecord.h"

#include <cstring>
#include <new>

#include "base/ByteOrder.h"
#include "dmibag/DMIGroupRecord.h"
#include "dmibag/DMIRecordFormat.h"

using namespace dmirecord;

bool DMIAttributeRecord::allocate(std::uint32_t length, std::uint16_t id, std::uint16_t type) {
    bytes_ = new (std::nothrow) unsigned char[length];
    if (!bytes_) return false;
    // The date constructor relies on this fill for its padding, and bytes that no constructor
    // writes stay zero.
    std::memset(bytes_, 0, length);
    length_ = length;
    le::put32(bytes_, kAttrId, id);  // zero-extended
    le::put32(bytes_, kAttrLength, length);
    le::put16(bytes_, kAttrType, type);
    return true;
}

// Must be the last step of a constructor, because the owner receives the record as it stands. A
// null owner leaves it free-standing.
void DMIAttributeRecord::storeIntoOwner() {
    if (owner_ && bytes_) owner_->StoreAttribute(*this);
}

DMIAttributeRecord::DMIAttributeRecord(DMIGroupRecord* owner, std::uint16_t id, std::uint16_t type,
                                       std::uint32_t value)
    : owner_(owner) {
    if (!allocate(kInteger32Length, id, type)) return;
    le::put32(bytes_, kAttrValue, value);
    storeIntoOwner();
}

DMIAttributeRecord::DMIAttributeRecord(DMIGroupRecord* owner, std::uint16_t id, std::uint16_t type,
                                       const char* text)
    : owner_(owner) {
    const char* t = text ? text : "";
    // The same reduced n sizes the buffer and bounds the copy: a text of 65541 bytes keeps its
    // first 5, and one of 65536 becomes empty.
    const std::uint32_t n = static_cast<std::uint32_t>(std::strlen(t) & 0xFFFFu);
    if (!allocate(n + kStringOverhead, id, type)) return;
    le::put32(bytes_, kAttrValue, n);
    std::memcpy(bytes_ + kAttrStringBytes, t, n);
    storeIntoOwner();
}

DMIAttributeRecord::DMIAttributeRecord(DMIGroupRecord* owner, std::uint16_t id, std::uint16_t type,
                                       Integer64 value)
    : owner_(owner) {
    if (!allocate(kInteger64Length, id, type)) return;
    // Low half first, so value() on such a record returns the low 32 bits.
    le::put32(bytes_, kAttrValue, static_cast<std::uint32_t>(value.value));
    le::put32(bytes_, kAttrValue + 4, static_cast<std::uint32_t>(value.value >> 32));
    storeIntoOwner();
}

DMIAttributeRecord::DMIAttributeRecord(DMIGroupRecord* owner, std::uint16_t id, std::uint16_t type,
                                       Octets value)
    : owner_(owner) {
    // A null pointer counts as no bytes, whatever length says.
    const std::uint32_t n = value.bytes ? (value.length & 0xFFFFu) : 0;
    if (!allocate(n + kStringOverhead, id, type)) return;
    le::put32(bytes_, kAttrValue, n);
    if (n) std::memcpy(bytes_ + kAttrStringBytes, value.bytes, n);
    storeIntoOwner();
}

DMIAttributeRecord::DMIAttributeRecord(DMIGroupRecord* owner, std::uint16_t id, DateText value)
    : owner_(owner) {
    if (!allocate(kDateLength, id, kTypeDate)) return;
    if (value.text) {
        // Stops at the limit or the terminator, so a text that fills all 28 bytes needs no NUL.
        std::size_t n = 0;
        while (n < kDateTextLength && value.text[n]) ++n;
        std::memcpy(bytes_ + kAttrValue, value.text, n);
    }
    storeIntoOwner();
}

DMIAttributeRecord::DMIAttributeRecord(DMIGroupRecord* owner, const unsigned char* encoded,
                                       std::uint32_t length)
    : owner_(owner) {
    // Unlike the other constructors this one does not store into the owner, as the bytes are taken
    // as already encoded.
    if (!encoded || length == 0) return;
    bytes_ = new (std::nothrow) unsigned char[length];
    if (!bytes_) return;
    std::memcpy(bytes_, encoded, length);
    length_ = length;
}

DMIAttributeRecord::~DMIAttributeRecord() {
    delete[] bytes_;
}

std::int32_t DMIAttributeRecord::id() const {
    // A copied encoding can be shorter than a header. Real ids are 0 to 65535, so -1 cannot be
    // mistaken for one.
    if (!bytes_ || length_ < kAttrHeaderSize) return -1;
    return le::get16(bytes_, kAttrId);
}

std::int32_t DMIAttributeRecord::type() const {
    if (!bytes_ || length_ < kAttrHeaderSize) return -1;
    return le::get16(bytes_, kAttrType);
}

std::uint32_t DMIAttributeRecord::value() const {
    // For text and octets this is the byte count n, not the content.
    if (!bytes_ || length_ < kAttrValue + 4) return 0;
    return le::get32(bytes_, kAttrValue);
}

const unsigned char* DMIAttributeRecord::valueBytes() const {
    // The pointer is valid only while the record lives. At a length of exactly kAttrValue it is
    // non-null with nothing to read behind it, so check length() first.
    if (!bytes_ || length_ < kAttrValue) return nullptr;
    return bytes_ + kAttrValue;
}
