/*
 * Turns one record into its packet bytes: a fixed part, then the name and each option's name and
 * setting as NUL-terminated texts. wireLength and FillDataBuf must agree on this layout, because
 * buffers are sized by the first and filled by the second.
 */
#include "gatherers/adapter/AdapterRecord.h"

#include <cstring>

#include "base/ByteOrder.h"

namespace {
std::uint16_t textBytes(const Str& s) {
    return static_cast<std::uint16_t>(s.length() + 1);
}

// Returns the offset just behind the NUL, where the next text begins.
std::size_t putText(std::uint8_t* buffer, std::size_t at, const Str& s) {
    const std::size_t n = s.length();
    if (n) std::memcpy(buffer + at, s.text(), n);
    buffer[at + n] = 0;
    return at + n + 1;
}
}  // namespace

// A name of 2 characters and one option with texts of 1 and 2 characters give 170 + 3 + 2 + 3 =
// 178.
std::uint16_t AdapterRecord::wireLength() const {
    std::uint16_t length = adapterrecord::kFixedSize + textBytes(name);
    const std::uint16_t count = optionCount < kMaxAdapterOptions ? optionCount : kMaxAdapterOptions;
    for (std::uint16_t i = 0; i < count; ++i)
        length = static_cast<std::uint16_t>(length + textBytes(options[i].name) +
                                            textBytes(options[i].setting));
    return length;
}

void AdapterRecord::FillDataBuf(std::uint8_t* buffer) const {
    using namespace adapterrecord;
    std::memset(buffer, 0, kFixedSize);
    le::put16(buffer, kAdapterId, adapterId);
    le::put16(buffer, kRecordLength, wireLength());
    le::put32(buffer, kTextOffset, kFixedSize);
    const std::uint16_t count = optionCount < kMaxAdapterOptions ? optionCount : kMaxAdapterOptions;
    le::put16(buffer, kOptionCount, count);
    le::put16(buffer, kAddressType, addressType);
    for (std::size_t b = 0; b < kOptionByteWords; ++b)
        le::put16(buffer, kOptionBytes + 2 * b, optionBytes[b]);
    le::put16(buffer, kSlotFlags, slotFlags);
    std::size_t at = putText(buffer, kFixedSize, name);
    for (std::uint16_t i = 0; i < count; ++i) {
        at = putText(buffer, at, options[i].name);
        at = putText(buffer, at, options[i].setting);
    }
}
