/*
 * Fills the link fields and parent of a CfgmgrDevice through a caller-supplied read function,
 * which keeps the decoding apart from the source of the properties. Each property is checked by
 * itself, so one that fails leaves only its own field empty.
 */
#include "formats/cfgmgr/CfgmgrLinkProperties.h"

#include "base/ByteOrder.h"

namespace cfgmgr {

namespace {

std::optional<std::uint32_t> uint32(const PropertyRead& read, NodeProperty which) {
    std::uint32_t type = 0;
    std::vector<std::uint8_t> bytes;
    // The size test also ensures that the four bytes decoded below exist.
    if (!read(which, type, bytes) || type != kDevpropTypeUint32 || bytes.size() != 4)
        return std::nullopt;
    return le::get32(bytes.data());
}

// A UTF-16 string up to its terminator; the instance IDs are ASCII, so a character above
// 0x7F makes no ID.
std::string text(const PropertyRead& read, NodeProperty which) {
    std::uint32_t type = 0;
    std::vector<std::uint8_t> bytes;
    if (!read(which, type, bytes) || type != kDevpropTypeString) return {};
    std::string out;
    // An odd last byte is ignored: five bytes give units at 0 and 2 only. Without a terminator the
    // text ends with the buffer.
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        const std::uint16_t c = le::get16(bytes.data(), i);
        if (c == 0) break;
        // The whole text is dropped, so a shortened ID is never returned.
        if (c > 0x7F) return {};
        out += static_cast<char>(c);
    }
    return out;
}

}  // namespace

void addLinkProperties(const PropertyRead& read, CfgmgrDevice& device) {
    device.deviceType = uint32(read, NodeProperty::DeviceType);
    device.currentLinkSpeed = uint32(read, NodeProperty::CurrentLinkSpeed);
    device.currentLinkWidth = uint32(read, NodeProperty::CurrentLinkWidth);
    device.maxLinkSpeed = uint32(read, NodeProperty::MaxLinkSpeed);
    device.maxLinkWidth = uint32(read, NodeProperty::MaxLinkWidth);
    device.parent = text(read, NodeProperty::Parent);
}

}  // namespace cfgmgr
