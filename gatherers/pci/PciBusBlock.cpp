#include "gatherers/pci/PciBusBlock.h"

#include "base/ByteOrder.h"

void PciBusBlock::encode(std::uint8_t* out) const {
    le::put16(out, pcipacket::kBusNumber, busNumber);
    le::put16(out, pcipacket::kDeviceCount, deviceCount);
    std::uint16_t n = deviceCount < kMaxDevices ? deviceCount : kMaxDevices;
    for (std::uint16_t i = 0; i < n; ++i)
        records[i].encode(out + pcipacket::kRecords + i * PciDeviceRecord::kEncodedSize);
}
