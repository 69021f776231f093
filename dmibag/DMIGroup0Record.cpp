#include "dmibag/DMIGroup0Record.h"

#include <cstring>
#include <new>

#include "base/ByteOrder.h"
#include "dmibag/BagFile.h"
#include "dmibag/DMIFillBag.h"
#include "dmibag/DMIRecordFormat.h"

using namespace dmirecord;

namespace {
constexpr std::uint32_t kInitialCapacity = 100;
constexpr std::uint32_t kGrowth = 16;
}  // namespace

DMIGroup0Record::DMIGroup0Record(BagFile* bag, std::uint16_t groupId)
    : key_(indexKey(groupId)), groupId_(groupId), bag_(bag) {
    Load();
}

DMIGroup0Record::~DMIGroup0Record() {
    Save();
}

void DMIGroup0Record::Release() {
    delete[] buffer_;
    buffer_ = nullptr;
    capacity_ = 0;
    used_ = 0;
}

std::uint32_t DMIGroup0Record::numRows() const {
    return buffer_ ? le::get32(buffer_, kIndexNumRows) : 0;
}

void DMIGroup0Record::Load() {
    Release();
    if (!bag_) return;
    // During a fill the index is read once and kept (DMIFillBag.h).
    DMIFillBag* fill = DMIFillBag::of(bag_);
    DMIFillBag::KeptIndex* kept = fill ? &fill->keptIndex(groupId_) : nullptr;
    if (kept && kept->known) {
        if (!kept->present) return;
        const auto length = static_cast<std::uint32_t>(kept->bytes.size());
        unsigned char* buffer = new (std::nothrow) unsigned char[length];
        if (!buffer) return;
        std::memcpy(buffer, kept->bytes.data(), length);
        buffer_ = buffer;
        capacity_ = length;
        used_ = length;
        return;
    }
    auto known = [kept](const unsigned char* bytes, std::uint32_t length) {
        if (!kept) return;
        kept->known = true;
        kept->present = bytes != nullptr;
        kept->nodeOfTag.clear();
        kept->bytes.assign(bytes, bytes + (bytes ? length : 0));
    };
    if (!bag_->Exists(key_)) {
        if (!bag_->faulted()) known(nullptr, 0);
        return;
    }
    // The length comes from the store's index: the record itself is read once, whole.
    std::uint32_t length = 0;
    if (!bag_->Read(key_, nullptr, length)) return;
    // An index shorter than its header or with more nodes than it holds is taken as
    // absent (and replaced when the index is saved).
    if (length < kIndexHeaderSize) {
        known(nullptr, 0);
        return;
    }
    unsigned char* buffer = new (std::nothrow) unsigned char[length];
    if (!buffer) return;
    std::uint32_t got = length;
    if (!bag_->Read(key_, buffer, got) || got != length) {
        delete[] buffer;
        return;
    }
    if (!rowIndexIsWellFormed(buffer, length)) {
        delete[] buffer;
        known(nullptr, 0);
        return;
    }
    buffer_ = buffer;
    capacity_ = length;
    used_ = length;
    try {
        known(buffer_, used_);
    } catch (...) {
        if (kept) fill->forgetIndex(groupId_);
    }
}

unsigned char* DMIGroup0Record::FindNode(std::uint16_t tag) {
    if (!buffer_ || tag == kNoTag) return nullptr;
    const std::uint32_t count = numRows();
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint32_t at = kIndexHeaderSize + kNodeSize * i;
        if (at + kNodeSize > used_) break;
        if (le::get16(buffer_, at + kNodeTag) == tag) return buffer_ + at;
    }
    return nullptr;
}

void DMIGroup0Record::SetNode(std::uint16_t tag, std::uint16_t row) {
    changed_ = true;
    if (unsigned char* node = FindNode(tag)) {
        le::put16(node, kNodeRow, row);  // its place in the list does not change
        return;
    }
    if (!buffer_) {
        unsigned char* buffer = new (std::nothrow) unsigned char[kInitialCapacity];
        if (!buffer) return;
        std::memset(buffer, 0, kInitialCapacity);
        buffer_ = buffer;
        capacity_ = kInitialCapacity;
        used_ = kIndexHeaderSize;
        le::put32(buffer_, kIndexNumRows, 0);
        le::put16(buffer_, kIndexFirst, kNoTag);
        le::put16(buffer_, kIndexLast, kNoTag);
    }
    if (used_ + kNodeSize > capacity_) {
        const std::uint32_t grown = capacity_ + kGrowth;
        unsigned char* buffer = new (std::nothrow) unsigned char[grown];
        if (!buffer) return;  // the node is not added
        std::memset(buffer, 0, grown);
        std::memcpy(buffer, buffer_, used_);
        delete[] buffer_;
        buffer_ = buffer;
        capacity_ = grown;
    }
    const std::uint32_t count = numRows() + 1;
    le::put32(buffer_, kIndexNumRows, count);
    const std::uint16_t oldLast = le::get16(buffer_, kIndexLast);
    if (count == 1) {
        le::put16(buffer_, kIndexFirst, tag);
    } else if (unsigned char* last = FindNode(oldLast)) {
        le::put16(last, kNodeNext, tag);
    }
    unsigned char* node = buffer_ + used_;
    le::put16(node, kNodeTag, tag);
    le::put16(node, kNodeRow, row);
    le::put16(node, kNodeNext, kNoTag);
    le::put16(node, kNodePrev, oldLast);
    le::put16(buffer_, kIndexLast, tag);
    used_ += kNodeSize;
}

void DMIGroup0Record::Save() {
    if (bag_) {
        DMIFillBag* fill = DMIFillBag::of(bag_);
        DMIFillBag::KeptIndex* kept = fill ? &fill->keptIndex(groupId_) : nullptr;
        if (buffer_ && numRows() == 0 && bag_->Exists(key_)) {
            if (bag_->Delete(key_) && kept) {
                kept->known = true;
                kept->present = false;
                kept->bytes.clear();
                kept->nodeOfTag.clear();
            } else if (kept) {
                fill->forgetIndex(groupId_);
            }
        } else if (changed_ && buffer_) {
            // The kept copy is what the file holds: the same bytes need no write (and the
            // store would write nothing for them either).
            const bool same = kept && kept->known && kept->present && kept->bytes.size() == used_ &&
                              std::memcmp(kept->bytes.data(), buffer_, used_) == 0;
            if (!same) {
                const bool written = bag_->Write(key_, buffer_, used_);
                if (kept) {
                    try {
                        if (!written) throw 0;
                        kept->nodeOfTag.clear();
                        kept->bytes.assign(buffer_, buffer_ + used_);
                        kept->known = true;
                        kept->present = true;
                    } catch (...) {
                        fill->forgetIndex(groupId_);
                    }
                }
            }
            changed_ = false;
        }
    }
    Release();
}
