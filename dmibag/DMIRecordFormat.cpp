#include "dmibag/DMIRecordFormat.h"

#include <vector>

#include "base/ByteOrder.h"

namespace dmirecord {

std::uint32_t minimumAttributeLength(std::uint16_t type) {
    switch (type) {
        case kTypeCounter:
        case kTypeGauge:
        case kTypeInteger:
            return kAttrValue + 4;
        case kTypeCounter64:
        case kTypeInteger64:
            return kAttrValue + 8;
        case kTypeOctetString:
        case kTypeDisplayString:
            return kAttrStringBytes;
        case kTypeDate:
            return kAttrValue + kDateTextLength;
        default:
            return kAttrHeaderSize;
    }
}

bool attributeIsWellFormed(const unsigned char* p, std::uint32_t available) {
    if (available < kAttrHeaderSize) return false;
    const std::uint32_t length = le::get32(p, kAttrLength);
    if (length < kAttrHeaderSize || length > available) return false;
    const std::uint16_t type = le::get16(p, kAttrType);
    if (length < minimumAttributeLength(type)) return false;
    if (type == kTypeOctetString || type == kTypeDisplayString) {
        const std::uint64_t n = le::get32(p, kAttrValue);
        if (kAttrStringBytes + n > length) return false;
    }
    return true;
}

bool rowRecordIsWellFormed(const unsigned char* p, std::uint32_t length) {
    if (length < kRowHeaderSize) return false;
    const std::uint32_t count = le::get32(p, kRowNumAttributes);
    // Every attribute takes at least its header: a larger count cannot be held.
    if (count > (length - kRowHeaderSize) / kAttrHeaderSize) return false;
    std::uint32_t at = kRowHeaderSize;
    for (std::uint32_t i = 0; i < count; ++i) {
        if (!attributeIsWellFormed(p + at, length - at)) return false;
        at += le::get32(p + at, kAttrLength);
    }
    return at == length;
}

bool rowIndexIsWellFormed(const unsigned char* p, std::uint32_t length) {
    if (length < kIndexHeaderSize) return false;
    const std::uint32_t count = le::get32(p, kIndexNumRows);
    if (count > (length - kIndexHeaderSize) / kNodeSize) return false;
    if (kIndexHeaderSize + kNodeSize * count != length) return false;
    // The list SetNode builds: nodes in order, linked by tag to their neighbours, first and
    // last its ends, no tag twice. An index torn by a write that stopped short can have the
    // right length and still not be that list; it is taken as absent, so that the next
    // fill builds it anew instead of appending to it. A node tagged 0xFFFF can never be
    // linked, so an index holding one is not held to the links.
    auto tag = [p](std::uint32_t i, std::uint32_t field) {
        return le::get16(p, kIndexHeaderSize + kNodeSize * i + field);
    };
    std::vector<bool> seen(0x10000, false);
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint16_t t = tag(i, kNodeTag);
        if (t == kNoTag) return true;
        if (seen[t]) return false;
        seen[t] = true;
    }
    const std::uint16_t first = count ? tag(0, kNodeTag) : kNoTag;
    const std::uint16_t last = count ? tag(count - 1, kNodeTag) : kNoTag;
    if (le::get16(p, kIndexFirst) != first || le::get16(p, kIndexLast) != last) return false;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint16_t next = i + 1 < count ? tag(i + 1, kNodeTag) : kNoTag;
        const std::uint16_t prev = i > 0 ? tag(i - 1, kNodeTag) : kNoTag;
        if (tag(i, kNodeNext) != next || tag(i, kNodePrev) != prev) return false;
    }
    return true;
}

}  // namespace dmirecord
