// The functions found on one PCI bus: at most 15 records, in probe order, written as one
// block of the "PCIInfo" packet (contracts/PciInfoPacket.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "contracts/PciInfoPacket.h"
#include "gatherers/pci/PciDeviceRecord.h"

struct PciBusBlock {
    static constexpr std::uint16_t kMaxDevices = pcipacket::kMaxRecords;
    static constexpr std::size_t kEncodedSize = pcipacket::kBlockSize;

    // Written when a function is stored on the bus; keeps its last value otherwise.
    std::uint16_t busNumber = 0;
    std::uint16_t deviceCount = 0;
    PciDeviceRecord records[kMaxDevices];

    // Writes the bus number, the count and the first min(deviceCount, 15) records into `out`
    // (kEncodedSize bytes); the record slots after them are left as they are.
    void encode(std::uint8_t* out) const;
};
