#include "gatherers/pci/PciDeviceRecord.h"

#include <array>

#include "base/ByteOrder.h"

namespace {

// The field of each packet word; encode and decode both go through this one table.
using Field = std::uint16_t PciDeviceRecord::*;
constexpr std::array<Field, PciDeviceRecord::kWordCount> kWordOrder = [] {
    using namespace pcipacket;
    std::array<Field, PciDeviceRecord::kWordCount> order{};
    order[kVendorId] = &PciDeviceRecord::vendorId;
    order[kDeviceId] = &PciDeviceRecord::deviceId;
    order[kCommand] = &PciDeviceRecord::command;
    order[kStatus] = &PciDeviceRecord::status;
    order[kRevisionId] = &PciDeviceRecord::revisionId;
    order[kBaseClass] = &PciDeviceRecord::baseClass;
    order[kSubClass] = &PciDeviceRecord::subClass;
    order[kProgIf] = &PciDeviceRecord::progIf;
    order[kCacheLineSize] = &PciDeviceRecord::cacheLineSize;
    order[kLatencyTimer] = &PciDeviceRecord::latencyTimer;
    order[kHeaderType] = &PciDeviceRecord::headerType;
    order[kBist] = &PciDeviceRecord::bist;
    order[kDeviceNumber] = &PciDeviceRecord::deviceNumber;
    order[kRomBaseLow] = &PciDeviceRecord::romBaseLow;
    order[kInterruptLine] = &PciDeviceRecord::interruptLine;
    order[kInterruptPin] = &PciDeviceRecord::interruptPin;
    order[kMinGrant] = &PciDeviceRecord::minGrant;
    order[kMaxLatency] = &PciDeviceRecord::maxLatency;
    return order;
}();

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
