#include "dmibag/DMIRecordFormat.h"

#include "framework/ByteOrder.h"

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
    return kIndexHeaderSize + kNodeSize * count == length;
}

}  // namespace dmirecord
