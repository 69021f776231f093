// What the PCI gatherer keeps of one PCI function: eighteen 16-bit words taken from the
// function's configuration header, byte-wide fields widened with zeros. The word order is
// the order of the "PCIInfo" packet, which host readers decode; note that words 5 to 7 hold
// base class, sub-class and programming interface, the reverse of configuration space.
#pragma once

#include <cstddef>
#include <cstdint>

// Offsets in a function's configuration space (the PCI common header).
namespace pciconfig {
inline constexpr std::size_t kVendorId = 0;
inline constexpr std::size_t kDeviceId = 2;
inline constexpr std::size_t kCommand = 4;
inline constexpr std::size_t kStatus = 6;
inline constexpr std::size_t kRevisionId = 8;
inline constexpr std::size_t kProgIf = 9;
inline constexpr std::size_t kSubClass = 10;
inline constexpr std::size_t kBaseClass = 11;
inline constexpr std::size_t kCacheLineSize = 12;
inline constexpr std::size_t kLatencyTimer = 13;
inline constexpr std::size_t kHeaderType = 14;
inline constexpr std::size_t kBist = 15;
inline constexpr std::size_t kRomBase = 48;
inline constexpr std::size_t kInterruptLine = 60;
inline constexpr std::size_t kInterruptPin = 61;
inline constexpr std::size_t kMinGrant = 62;
inline constexpr std::size_t kMaxLatency = 63;
// Everything a record is built from lies in the first 64 bytes.
inline constexpr std::size_t kHeaderBytesUsed = 64;
}  // namespace pciconfig

// The driver's reply to a PCI configuration query: a 32-bit count of configuration bytes
// delivered, then the configuration space from its offset 0.
namespace pcireply {
inline constexpr std::size_t kLength = 0;
inline constexpr std::size_t kConfiguration = 4;
inline constexpr std::size_t kConfigurationSize = 256;
inline constexpr std::size_t kSize = kConfiguration + kConfigurationSize;  // 260
// Lengths 1 and 2 mean that no function answers; 0 that the bus does not exist.
inline constexpr std::uint32_t kNoFunctionLength = 2;
}  // namespace pcireply

struct PciDeviceRecord {
    static constexpr std::size_t kWordCount = 18;
    static constexpr std::size_t kEncodedSize = kWordCount * 2;  // 36

    // The fields, in packet word order.
    std::uint16_t vendorId = 0;
    std::uint16_t deviceId = 0;
    std::uint16_t command = 0;
    std::uint16_t status = 0;
    std::uint16_t revisionId = 0;
    std::uint16_t baseClass = 0;
    std::uint16_t subClass = 0;
    std::uint16_t progIf = 0;
    std::uint16_t cacheLineSize = 0;
    std::uint16_t latencyTimer = 0;
    std::uint16_t headerType = 0;
    std::uint16_t bist = 0;
    std::uint16_t deviceNumber = 0;  // of the probe that found the function; 0 to 31
    std::uint16_t romBaseLow = 0;    // low half of the expansion ROM base address register
    std::uint16_t interruptLine = 0;
    std::uint16_t interruptPin = 0;
    std::uint16_t minGrant = 0;
    std::uint16_t maxLatency = 0;

    // Builds the record from a function's configuration space. `configuration` must hold at
    // least pciconfig::kHeaderBytesUsed bytes; nothing beyond them is read.
    static PciDeviceRecord fromConfiguration(const std::uint8_t* configuration,
                                             std::uint16_t deviceNumber);

    // The record as its 36 packet bytes, and back.
    void encode(std::uint8_t* out) const;
    static PciDeviceRecord decode(const std::uint8_t* in);
};
