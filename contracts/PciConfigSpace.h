// The PCI configuration header's capability list and the PCI Express capability's link
// registers, as PCI and PCI Express lay them out: read by the host (link readings) and by the
// machine provider (a slot's port type) alike.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "base/ByteOrder.h"

namespace pcie {

// The configuration header.
inline constexpr std::size_t kStatus = 0x06;
inline constexpr std::uint16_t kStatusCapabilityList = 0x0010;
inline constexpr std::size_t kHeaderType = 0x0E;
inline constexpr std::uint8_t kHeaderLayout = 0x7F;
inline constexpr std::uint8_t kHeaderLayoutBridge = 0x01;
inline constexpr std::size_t kSecondaryBus = 0x19;  // type-1 (bridge) header only
inline constexpr std::size_t kCapabilityPointer = 0x34;
inline constexpr std::size_t kFirstCapability = 0x40;  // the header ends before it
inline constexpr std::uint8_t kCapabilityPointerMask = 0xFC;
// 48 capabilities of 4 bytes fill the 192 bytes after the header: a longer walk is a loop.
inline constexpr int kMostCapabilities = 48;

inline constexpr std::uint8_t kCapabilityIdExpress = 0x10;

// The PCI Express capability, offsets from its start.
inline constexpr std::size_t kExpressCapabilities = 0x02;
inline constexpr std::uint16_t kExpressVersion = 0x000F;
inline constexpr std::uint16_t kExpressPortType = 0x00F0;
inline constexpr unsigned kExpressPortTypeShift = 4;
inline constexpr std::size_t kLinkCapabilities = 0x0C;
inline constexpr std::uint32_t kLinkCapSpeed = 0x0000000F;
inline constexpr std::uint32_t kLinkCapWidth = 0x000003F0;
inline constexpr unsigned kLinkCapWidthShift = 4;
inline constexpr std::uint32_t kLinkCapActiveReporting = 0x00100000;
inline constexpr std::size_t kLinkStatus = 0x12;
inline constexpr std::uint16_t kLinkStaSpeed = 0x000F;
inline constexpr std::uint16_t kLinkStaWidth = 0x03F0;
inline constexpr unsigned kLinkStaWidthShift = 4;
inline constexpr std::uint16_t kLinkStaDataLinkActive = 0x2000;
inline constexpr std::size_t kLinkCapabilities2 = 0x2C;       // capability version 2 and later
inline constexpr std::uint32_t kLinkCap2Speeds = 0x000000FE;  // bit 1: 2.5 GT/s, ... bit 6: 64
inline constexpr unsigned kLinkCap2SpeedsShift = 1;
inline constexpr std::size_t kLinkCapabilities2End = 0x30;

// The capability with this ID in the list starting at 0x34, walked over the `size` bytes
// read; nullopt when the list does not hold it or leaves the bytes read (`complete` false
// then when the walk stopped at the end of the bytes rather than at the list's end).
inline std::optional<std::size_t> findCapability(const std::uint8_t* config, std::size_t size,
                                                 std::uint8_t id, bool& complete) {
    complete = false;
    if (!config || size <= kCapabilityPointer) return std::nullopt;
    complete = true;
    if (size < kStatus + 2 || !(le::get16(config, kStatus) & kStatusCapabilityList))
        return std::nullopt;
    std::size_t at = config[kCapabilityPointer] & kCapabilityPointerMask;
    for (int hop = 0; hop < kMostCapabilities && at != 0; ++hop) {
        // A pointer into the header is not a capability: the list is broken there.
        if (at < kFirstCapability) return std::nullopt;
        if (at + 2 > size) {
            complete = false;
            return std::nullopt;
        }
        if (config[at] == id) return at;
        at = config[at + 1] & kCapabilityPointerMask;
    }
    return std::nullopt;
}

}  // namespace pcie
