#include "gatherers/pci/PciDeviceRecord.h"

#include "base/ByteOrder.h"

namespace {

// The fields in packet word order; encode and decode both go through this one table so that
// the order is written down once.
constexpr std::uint16_t PciDeviceRecord::*kWordOrder[PciDeviceRecord::kWordCount] = {
    &PciDeviceRecord::vendorId,     &PciDeviceRecord::deviceId,   &PciDeviceRecord::command,
    &PciDeviceRecord::status,       &PciDeviceRecord::revisionId, &PciDeviceRecord::baseClass,
    &PciDeviceRecord::subClass,     &PciDeviceRecord::progIf,     &PciDeviceRecord::cacheLineSize,
    &PciDeviceRecord::latencyTimer, &PciDeviceRecord::headerType, &PciDeviceRecord::bist,
    &PciDeviceRecord::deviceNumber, &PciDeviceRecord::romBaseLow, &PciDeviceRecord::interruptLine,
    &PciDeviceRecord::interruptPin, &PciDeviceRecord::minGrant,   &PciDeviceRecord::maxLatency,
};

}  // namespace

PciDeviceRecord PciDeviceRecord::fromConfiguration(const std::uint8_t* configuration,
                                                   std::uint16_t deviceNumber) {
    using namespace pciconfig;
    PciDeviceRecord r;
    r.vendorId = le::get16(configuration, kVendorId);
    r.deviceId = le::get16(configuration, kDeviceId);
    r.command = le::get16(configuration, kCommand);
    r.status = le::get16(configuration, kStatus);
    r.revisionId = le::get8(configuration, kRevisionId);
    r.baseClass = le::get8(configuration, kBaseClass);
    r.subClass = le::get8(configuration, kSubClass);
    r.progIf = le::get8(configuration, kProgIf);
    r.cacheLineSize = le::get8(configuration, kCacheLineSize);
    r.latencyTimer = le::get8(configuration, kLatencyTimer);
    r.headerType = le::get8(configuration, kHeaderType);
    r.bist = le::get8(configuration, kBist);
    r.deviceNumber = deviceNumber;
    r.romBaseLow = le::get16(configuration, kRomBase);
    r.interruptLine = le::get8(configuration, kInterruptLine);
    r.interruptPin = le::get8(configuration, kInterruptPin);
    r.minGrant = le::get8(configuration, kMinGrant);
    r.maxLatency = le::get8(configuration, kMaxLatency);
    return r;
}

void PciDeviceRecord::encode(std::uint8_t* out) const {
    for (std::size_t i = 0; i < kWordCount; ++i) le::put16(out, 2 * i, this->*kWordOrder[i]);
}

PciDeviceRecord PciDeviceRecord::decode(const std::uint8_t* in) {
    PciDeviceRecord r;
    for (std::size_t i = 0; i < kWordCount; ++i) r.*kWordOrder[i] = le::get16(in, 2 * i);
    return r;
}
