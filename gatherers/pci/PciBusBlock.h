// The functions found on one PCI bus: at most 15 records, in probe order. In the "PCIInfo"
// packet a block takes 544 bytes: its bus number, its function count, then the 15 record
// slots of 36 bytes, of which only the first deviceCount are written.
#pragma once

#include <cstddef>
#include <cstdint>

#include "gatherers/pci/PciDeviceRecord.h"

struct PciBusBlock {
    static constexpr std::uint16_t kMaxDevices = 15;
    static constexpr std::size_t kBusNumberOffset = 0;
    static constexpr std::size_t kDeviceCountOffset = 2;
    static constexpr std::size_t kRecordsOffset = 4;
    static constexpr std::size_t kEncodedSize =
        kRecordsOffset + kMaxDevices * PciDeviceRecord::kEncodedSize;  // 544

    // Written when a function is stored on the bus; keeps its last value otherwise.
    std::uint16_t busNumber = 0;
    std::uint16_t deviceCount = 0;
    PciDeviceRecord records[kMaxDevices];

    // Writes the bus number, the count and the first min(deviceCount, 15) records into `out`
    // (kEncodedSize bytes); the record slots after them are left as they are.
    void encode(std::uint8_t* out) const;
};
