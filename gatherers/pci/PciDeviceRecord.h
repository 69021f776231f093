// What the PCI gatherer keeps of one PCI function: eighteen 16-bit words taken from the
// function's configuration header, byte-wide fields widened with zeros. The word order is
// the order of the "PCIInfo" packet, which host readers decode; note that words 5 to 7 hold
// base class, sub-class and programming interface, the reverse of configuration space.
#pragma once

#include <cstddef>
#include <cstdint>

#include "contracts/HardwareAccessQuery.h"
#include "contracts/PciInfoPacket.h"

struct PciDeviceRecord {
    static constexpr std::size_t kWordCount = pcipacket::kWordCount;
    static constexpr std::size_t kEncodedSize = pcipacket::kRecordSize;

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
