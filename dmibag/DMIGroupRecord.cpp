#include "dmibag/DMIGroupRecord.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "base/ByteOrder.h"
#include "dmibag/BagFile.h"
#include "dmibag/DMIAttributeRecord.h"
#include "dmibag/DMIClock.h"
#include "dmibag/DMIFillBag.h"
#include "dmibag/DMIGroup0Record.h"
#include "dmibag/DMIRecordFormat.h"

using namespace dmirecord;

namespace {
constexpr std::uint32_t kInitialCapacity = 100;
constexpr std::uint32_t kMinimumGrowth = 100;
constexpr std::uint32_t kLoadProbe = 13;
constexpr std::uint32_t kKeyAttributes = 8;
}  // namespace

DMIGroupRecord::DMIGroupRecord(BagFile* bag, std::uint16_t groupId, std::uint16_t row,
                               std::uint8_t keyMask, std::int32_t lifetime)
    : key_(rowKey(groupId, row)),
      groupId_(groupId),
      row_(row),
      bag_(bag),
      lifetime_(lifetime),
      keyMask_(keyMask) {
    Load();
}

DMIGroupRecord::~DMIGroupRecord() {
    Save();
}

void DMIGroupRecord::Release() {
    delete[] buffer_;
    buffer_ = nullptr;
    capacity_ = 0;
    used_ = 0;
}

std::uint32_t DMIGroupRecord::numAttributes() const {
    return buffer_ ? le::get32(buffer_, kRowNumAttributes) : 0;
}

// ----------------------------------------------------------------------------- load, save

void DMIGroupRecord::Load() {
    Release();
    if (!bag_ || !bag_->Exists(key_)) return;
    unsigned char probe[kLoadProbe];
    std::uint32_t length = kLoadProbe;
    if (!bag_->Read(key_, probe, length)) return;
    // Shorter than its header, or not its own key in the tag field: treated as absent (and
    // overwritten when the row is saved).
    if (length < kRowHeaderSize || le::get32(probe, kRowTag) != key_) return;
    unsigned char* buffer = new (std::nothrow) unsigned char[length];
    if (!buffer) return;
    std::uint32_t got = length;
    // A record whose attributes do not fit it is treated the same way.
    if (!bag_->Read(key_, buffer, got) || got != length || le::get32(buffer, kRowTag) != key_ ||
        !rowRecordIsWellFormed(buffer, length)) {
        delete[] buffer;
        return;
    }
    buffer_ = buffer;
    capacity_ = length;
    used_ = length;
    loaded_ = true;
    // A row that existed keeps the tag of its stored key values.
    if (keyMask_ != 0) rowTag_ = ComputeRowTag();
}

void DMIGroupRecord::Save() {
    if (bag_) {
        if (buffer_ && numAttributes() == 0 && bag_->Exists(key_)) {
            bag_->Delete(key_);
        } else if (changed_ && buffer_) {
            if (lifetime_ == -1)
                le::put32(buffer_, kRowExpiry, kNeverExpires);
            else if (lifetime_ != 0)
                le::put32(buffer_, kRowExpiry,
                          dmiclock::now() + static_cast<std::uint32_t>(lifetime_));
            le::put32(buffer_, kRowTag, key_);
            // Within a fill that writes the whole group, the row is written whole.
            DMIFillBag* fill = DMIFillBag::of(bag_);
            if (loaded_ && fill && fill->writesWholeGroup(groupId_)) KeepOnlySet();
            bag_->Write(key_, buffer_, used_);
            changed_ = false;
        }
    }
    Release();
}

// ----------------------------------------------------------------------------- attributes

bool DMIGroupRecord::Grow(std::uint32_t needed) {
    if (!buffer_) {
        unsigned char* buffer = new (std::nothrow) unsigned char[kInitialCapacity];
        if (!buffer) return false;
        std::memset(buffer, 0, kInitialCapacity);
        buffer_ = buffer;
        capacity_ = kInitialCapacity;
        used_ = kRowHeaderSize;  // tag 0, expiry 0, NumAttributes 0
    }
    if (static_cast<std::uint64_t>(used_) + needed <= capacity_) return true;
    const std::uint64_t grown =
        static_cast<std::uint64_t>(capacity_) + (needed > kMinimumGrowth ? needed : kMinimumGrowth);
    if (grown > 0xFFFFFFFFull) return false;
    unsigned char* buffer = new (std::nothrow) unsigned char[static_cast<std::size_t>(grown)];
    if (!buffer) return false;
    std::memset(buffer, 0, static_cast<std::size_t>(grown));
    std::memcpy(buffer, buffer_, used_);
    delete[] buffer_;
    buffer_ = buffer;
    capacity_ = static_cast<std::uint32_t>(grown);
    return true;
}

void DMIGroupRecord::StoreAttribute(const DMIAttributeRecord& attribute) {
    const unsigned char* encoded = attribute.bytes();
    const std::uint32_t length = attribute.length();
    if (!encoded || length < kAttrHeaderSize) return;
    const std::uint32_t id = le::get32(encoded, kAttrId);
    changed_ = true;
    try {
        const auto id16 = static_cast<std::uint16_t>(id);
        if (std::find(setIds_.begin(), setIds_.end(), id16) == setIds_.end())
            setIds_.push_back(id16);
    } catch (...) {
        // Without memory to note it the row is saved as it is, other attributes and all.
        loaded_ = false;
    }
    if (buffer_) {
        const std::uint32_t count = numAttributes();
        std::uint32_t at = kRowHeaderSize;
        for (std::uint32_t i = 0; i < count && at + kAttrHeaderSize <= used_; ++i) {
            const std::uint32_t existing = le::get32(buffer_, at + kAttrLength);
            if (existing < kAttrHeaderSize || existing > used_ - at) break;
            if (le::get32(buffer_, at + kAttrId) == id) {
                if (existing == length) {
                    std::memcpy(buffer_ + at, encoded, length);  // in place
                    return;
                }
                // Another length: remove it, then append the new one below.
                RemoveAttribute(static_cast<std::uint16_t>(id));
                break;
            }
            at += existing;
        }
    }
    if (!Grow(length)) return;  // the attribute is not added
    le::put32(buffer_, kRowNumAttributes, numAttributes() + 1);
    std::memcpy(buffer_ + used_, encoded, length);
    used_ += length;
}

void DMIGroupRecord::KeepOnlySet() {
    if (!buffer_) return;
    const std::uint32_t count = numAttributes();
    std::vector<std::uint16_t> kept;
    std::uint32_t at = kRowHeaderSize;
    std::uint32_t out = kRowHeaderSize;
    std::uint32_t left = 0;
    try {
        kept.reserve(setIds_.size());
        for (std::uint32_t i = 0; i < count && at + kAttrHeaderSize <= used_; ++i) {
            const std::uint32_t length = le::get32(buffer_, at + kAttrLength);
            if (length < kAttrHeaderSize || length > used_ - at) break;
            const std::uint32_t id = le::get32(buffer_, at + kAttrId);
            const auto id16 = static_cast<std::uint16_t>(id);
            const bool wanted = id <= 0xFFFF &&
                                std::find(setIds_.begin(), setIds_.end(), id16) != setIds_.end() &&
                                std::find(kept.begin(), kept.end(), id16) == kept.end();
            if (wanted) {
                kept.push_back(id16);
                std::memmove(buffer_ + out, buffer_ + at, length);
                out += length;
                ++left;
            }
            at += length;
        }
    } catch (...) {
        return;  // (reserve failed before anything moved)
    }
    if (left == count && out == used_) return;
    le::put32(buffer_, kRowNumAttributes, left);
    std::memset(buffer_ + out, 0, capacity_ - out);
    used_ = out;
}

void DMIGroupRecord::RemoveAttribute(std::uint16_t id) {
    if (!buffer_) return;
    unsigned char* scratch = new (std::nothrow) unsigned char[capacity_];
    if (!scratch) return;
    std::memcpy(scratch, buffer_, kRowHeaderSize);  // the header bytes stay as they were
    const std::uint32_t count = numAttributes();
    std::uint32_t at = kRowHeaderSize;
    std::uint32_t out = kRowHeaderSize;
    std::uint32_t removed = 0;
    for (std::uint32_t i = 0; i < count && at + kAttrHeaderSize <= used_; ++i) {
        const std::uint32_t length = le::get32(buffer_, at + kAttrLength);
        if (length < kAttrHeaderSize || length > used_ - at) break;
        if (le::get32(buffer_, at + kAttrId) == id) {
            ++removed;
        } else {
            std::memcpy(scratch + out, buffer_ + at, length);
            out += length;
        }
        at += length;
    }
    // One attribute per id is what the row holds: NumAttributes drops by the number removed.
    le::put32(scratch, kRowNumAttributes, count - removed);
    std::memset(scratch + out, 0, capacity_ - out);
    std::memcpy(buffer_, scratch, capacity_);
    used_ = out;
    delete[] scratch;
    changed_ = true;
}

DMIAttributeRecord* DMIGroupRecord::FindAttribute(std::uint16_t id) const {
    if (!buffer_) return nullptr;
    const std::uint32_t count = numAttributes();
    std::uint32_t at = kRowHeaderSize;
    for (std::uint32_t i = 0; i < count && at + kAttrHeaderSize <= used_; ++i) {
        const std::uint32_t length = le::get32(buffer_, at + kAttrLength);
        if (length < kAttrHeaderSize || length > used_ - at) break;
        if (le::get32(buffer_, at + kAttrId) == id) {
            auto* copy = new (std::nothrow)
                DMIAttributeRecord(const_cast<DMIGroupRecord*>(this), buffer_ + at, length);
            if (copy && !copy->bytes()) {
                delete copy;
                return nullptr;
            }
            return copy;
        }
        at += length;
    }
    return nullptr;
}

std::int32_t DMIGroupRecord::SetIntegerAttribute(std::uint16_t id, std::uint16_t type,
                                                 std::uint32_t value) {
    DMIAttributeRecord attribute(this, id, type, value);
    return 1;
}

std::int32_t DMIGroupRecord::SetStringAttribute(std::uint16_t id, std::uint16_t type,
                                                const char* text) {
    DMIAttributeRecord attribute(this, id, type, text);
    return 1;
}

std::int32_t DMIGroupRecord::SetInteger64Attribute(std::uint16_t id, std::uint16_t type,
                                                   std::uint64_t value) {
    DMIAttributeRecord attribute(this, id, type, DMIAttributeRecord::Integer64{value});
    return 1;
}

std::int32_t DMIGroupRecord::SetOctetStringAttribute(std::uint16_t id, const void* bytes,
                                                     std::uint32_t length) {
    DMIAttributeRecord attribute(this, id, kTypeOctetString,
                                 DMIAttributeRecord::Octets{bytes, length});
    return 1;
}

std::int32_t DMIGroupRecord::SetDateAttribute(std::uint16_t id, const char* dateText) {
    DMIAttributeRecord attribute(this, id, DMIAttributeRecord::DateText{dateText});
    return 1;
}

// ----------------------------------------------------------------------------- row index

std::uint16_t DMIGroupRecord::ComputeRowTag() const {
    char text[kKeyAttributes * 16 + 1] = {};
    std::size_t textLength = 0;
    std::uint32_t keys = 0;
    std::uint32_t single = 0;
    for (std::uint32_t id = 1; id <= kKeyAttributes; ++id) {
        if (!(keyMask_ & (1u << (id - 1)))) continue;
        DMIAttributeRecord* attribute = FindAttribute(static_cast<std::uint16_t>(id));
        if (!attribute) continue;
        const std::int32_t type = attribute->type();
        const unsigned char* value = attribute->valueBytes();
        bool other = false;
        if ((type == kTypeCounter || type == kTypeGauge || type == kTypeInteger) &&
            attribute->length() >= kAttrValue + 4) {
            ++keys;
            single = le::get32(value, 0);
            std::snprintf(text + textLength, sizeof text - textLength, "%08X",
                          static_cast<unsigned>(single));
            textLength += 8;
        } else if (type == kTypeInteger64 && attribute->length() >= kAttrValue + 8) {
            ++keys;
            for (std::uint32_t w = 0; w < 4; ++w) {
                std::snprintf(text + textLength, sizeof text - textLength, "%04X",
                              static_cast<unsigned>(le::get16(value, 2 * w)));
                textLength += 4;
            }
            single = le::get32(value, 0) - 1;
        } else {
            other = true;
        }
        delete attribute;
        if (other) return kNoTag;
    }
    if (keys == 1) return static_cast<std::uint16_t>(single & 0xFFFFu);
    std::uint32_t h = 0;
    for (std::size_t i = 0; i < textLength; ++i) h = h * 65u + static_cast<unsigned char>(text[i]);
    return static_cast<std::uint16_t>(h % 64000u + 1000u);
}

std::int32_t DMIGroupRecord::RegisterRow() {
    if (rowTag_ == kNoTag) rowTag_ = ComputeRowTag();
    DMIFillBag* fill = DMIFillBag::of(bag_);
    // During a fill that holds the group's index already, in place (DMIFillBag.h).
    if (!fill || !fill->setKeptNode(groupId_, rowTag_, row_)) {
        DMIGroup0Record index(bag_, groupId_);
        index.SetNode(rowTag_, row_);
    }  // (the index is saved when `index` is destroyed)
    if (fill) {
        // What this fill registered: at its end the index names exactly these rows.
        try {
            fill->keptIndex(groupId_).registered.push_back({rowTag_, row_});
        } catch (...) {
        }
    }
    // A later RegisterRow computes the tag afresh from the attributes it then holds.
    rowTag_ = kNoTag;
    return 1;
}
