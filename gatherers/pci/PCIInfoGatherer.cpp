#include "gatherers/pci/PCIInfoGatherer.h"

#include <algorithm>
#include <array>

#include "base/ByteOrder.h"
#include "dmibag/DMIBagRows.h"
#include "dmibag/DMIGroupRecord.h"
#include "dmibag/DMIStaleRows.h"
#include "framework/DmiRefreshFlag.h"
#include "framework/HexStr.h"
#include "gatherers/layout/PhysicalSlotBlock.h"
#include "gatherers/pci/PciClassTable.h"
#include "gatherers/pci/PciVendorTable.h"
#include "platform/HardwareAccessDriver.h"
#include "platform/SystemAPI.h"

namespace {

constexpr std::uint32_t kLastDevice = 31;
constexpr std::uint32_t kLastFunction = 7;

// DMI group 36: attribute 1 is the key, the rows never expire.
constexpr std::uint8_t kKeyMask = 1;
using namespace pciattr;
constexpr std::uint16_t kPlaceholderRow = 1;
constexpr std::uint32_t kNoBus = 0xFFFFFFFF;  // -1

constexpr std::uint32_t kHexWidth = 4;

static_assert(pcireply::kSize == kPciConfigReplySize);
static_assert(pcireply::kConfigurationSize >= pciconfig::kHeaderBytesUsed);
static_assert(pcipacket::kSize == 2750);

}  // namespace

PCIInfoGatherer::PCIInfoGatherer() : Gatherer("PCIInfo", kPciPacketId) {}

PCIInfoGatherer::~PCIInfoGatherer() = default;

std::int32_t PCIInfoGatherer::Update() {
    if (!hardwareAccessDriver.available()) {
        pciPresent_ = 0;
        return 1;
    }
    // pciPresent and lastBus are deliberately not reset here: a scan that finds nothing, and
    // does not find bus 0 missing, leaves them as the previous scan did.
    for (std::uint16_t bus = 0; bus < kBusCount; ++bus)
        if (!scanBus(bus)) break;
    if (pciPresent_) copyPhysicalSlots();
    return 1;
}

// Probes every function number of every device of one bus, whatever the header type's
// multi-function bit says, until a reply reads length 0 (the bus does not exist) or the
// bus block is full. Returns false when the whole scan is to end after this bus.
bool PCIInfoGatherer::scanBus(std::uint16_t bus) {
    PciBusBlock& block = buses_[bus];
    std::array<std::uint8_t, pcireply::kSize> reply;
    std::uint32_t length = pcireply::kNoFunctionLength;  // so that the first probe is made
    std::uint16_t count = 0;
    bool endScan = false;
    for (std::uint32_t device = 0;
         length != 0 && device <= kLastDevice && count < PciBusBlock::kMaxDevices; ++device) {
        for (std::uint32_t function = 0;
             length != 0 && function <= kLastFunction && count < PciBusBlock::kMaxDevices;
             ++function) {
            reply.fill(0);
            QueryRequest request{kQueryPciConfig, bus,
                                 (function << kPciSlotFunctionShift) | device};
            bool ok = hardwareAccessDriver.query(request, reply.data(), reply.size());
            // The length is only compared, never used to size a read: the record comes from
            // fixed offsets inside the 256 configuration bytes, whatever length is claimed.
            length = le::get32(reply.data(), pcireply::kLength);
            if (ok && length > pcireply::kNoFunctionLength) {
                pciPresent_ = 1;
                lastBus_ = bus;
                block.busNumber = bus;
                block.records[count] = PciDeviceRecord::fromConfiguration(
                    reply.data() + pcireply::kConfiguration, static_cast<std::uint16_t>(device));
                ++count;
            }
            if (bus == 0 && length == 0) {
                // The first bus failed or does not exist: nothing is taken to be there.
                pciPresent_ = 0;
                endScan = true;
            }
        }
    }
    if (pciPresent_) block.deviceCount = count;
    return !endScan;
}

void PCIInfoGatherer::copyPhysicalSlots() {
    // A block that cannot be read, or that holds no table, leaves the previous copy.
    if (auto table = readPhysicalSlotTable()) slotEntries_ = std::move(table->entries);
}

std::int32_t PCIInfoGatherer::FlagDMIUpdates(std::uint32_t groupId, std::uint32_t,
                                             std::uint32_t* dmiFlags) {
    if (groupId == dmigroup::kSlotLayout || groupId == dmigroup::kPciFunctions ||
        isDMIRefreshFlagged())
        *dmiFlags |= kDmiFlagPci;
    return 1;
}

std::int32_t PCIInfoGatherer::DMIUpdate(std::uint32_t dmiFlags) {
    if (dmiFlags & kDmiFlagPci) Update();
    return 1;
}

std::uint32_t PCIInfoGatherer::GetDataBufLen() {
    return pciPresent_ ? pcipacket::kSize : 0;
}

std::int32_t PCIInfoGatherer::FillDataBuf(void* buffer) {
    if (!pciPresent_) return 1;
    auto* out = static_cast<std::uint8_t*>(buffer);
    le::put32(out, pcipacket::kLength, GetDataBufLen());
    le::put32(out, pcipacket::kPacketId, GetUniquePacketID());
    le::put32(out, pcipacket::kZeroWord, 0);
    le::put16(out, pcipacket::kPresent, static_cast<std::uint16_t>(pciPresent_));
    le::put32(out, pcipacket::kReserved14, 0);
    le::put16(out, pcipacket::kReserved18, 0);
    le::put16(out, pcipacket::kReserved18 + 2, 0);
    le::put16(out, pcipacket::kReserved18 + 4, 0);
    le::put16(out, pcipacket::kLastBus, lastBus_);
    le::put32(out, pcipacket::kReserved26, 0);
    // Blocks after the last bus with a function, and record slots after a bus's count, are
    // left as the caller's buffer held them.
    for (std::uint16_t b = 0; b <= lastBus_ && b < kBusCount; ++b)
        buses_[b].encode(out + pcipacket::kBlocks + b * PciBusBlock::kEncodedSize);
    return 1;
}

std::int32_t PCIInfoGatherer::FillDMIInfo(std::uint32_t groupId, std::uint32_t, std::uint32_t,
                                          DMIBagFile* bagFile) {
    BagFile* bag = bagFileOf(bagFile);
    if (pciPresent_ && (groupId == dmigroup::kPciFunctions || isDMIRefreshFlagged())) {
        // Device rows are numbered from 0 across all buses, in packet order.
        std::uint32_t rows = 0;
        for (std::uint16_t b = 0; b <= lastBus_ && b < kBusCount; ++b)
            rows += std::min<std::uint32_t>(buses_[b].deviceCount, PciBusBlock::kMaxDevices);
        RemoveStaleRows(bag, dmigroup::kPciFunctions, 0, rows);
        std::uint16_t row = 0;
        for (std::uint16_t b = 0; b <= lastBus_ && b < kBusCount; ++b) {
            const PciBusBlock& block = buses_[b];
            for (std::uint16_t i = 0; i < block.deviceCount && i < PciBusBlock::kMaxDevices; ++i)
                writeDeviceRow(bag, row++, block, block.records[i]);
        }
        return 1;
    }
    RemoveStaleRows(bag, dmigroup::kPciFunctions, kPlaceholderRow, 1);
    writePlaceholderRow(bag);
    return 0;
}

void PCIInfoGatherer::writeDeviceRow(BagFile* bag, std::uint16_t row, const PciBusBlock& block,
                                     const PciDeviceRecord& record) {
    DMIGroupRecord dmiRow(bag, dmigroup::kPciFunctions, row, kKeyMask, kDmiNeverExpires);
    dmiRow.SetIntegerAttribute(kRow, dmirecord::kTypeInteger, row);
    dmiRow.SetStringAttribute(kBaseClass, dmirecord::kTypeDisplayString,
                              HexStr(record.baseClass, kHexWidth, '0').c_str());
    dmiRow.SetStringAttribute(kDescription, dmirecord::kTypeDisplayString,
                              describe(record).c_str());
    dmiRow.SetStringAttribute(kVendorId, dmirecord::kTypeDisplayString,
                              HexStr(record.vendorId, kHexWidth, '0').c_str());
    dmiRow.SetStringAttribute(kDeviceId, dmirecord::kTypeDisplayString,
                              HexStr(record.deviceId, kHexWidth, '0').c_str());
    dmiRow.SetIntegerAttribute(kBusNumber, dmirecord::kTypeInteger, block.busNumber);
    dmiRow.SetStringAttribute(kDeviceNumber, dmirecord::kTypeDisplayString,
                              HexStr(record.deviceNumber, kHexWidth, '0').c_str());
    dmiRow.SetStringAttribute(kRevisionId, dmirecord::kTypeDisplayString,
                              HexStr(record.revisionId, kHexWidth, '0').c_str());
    dmiRow.RegisterRow();
}

void PCIInfoGatherer::writePlaceholderRow(BagFile* bag) {
    DMIGroupRecord dmiRow(bag, dmigroup::kPciFunctions, kPlaceholderRow, kKeyMask,
                          kDmiNeverExpires);
    dmiRow.SetIntegerAttribute(kRow, dmirecord::kTypeInteger, kPlaceholderRow);
    dmiRow.SetStringAttribute(kBaseClass, dmirecord::kTypeDisplayString, "");
    dmiRow.SetStringAttribute(kDescription, dmirecord::kTypeDisplayString, "");
    dmiRow.SetStringAttribute(kVendorId, dmirecord::kTypeDisplayString, "");
    dmiRow.SetStringAttribute(kDeviceId, dmirecord::kTypeDisplayString, "");
    dmiRow.SetIntegerAttribute(kBusNumber, dmirecord::kTypeInteger, kNoBus);
    dmiRow.SetStringAttribute(kDeviceNumber, dmirecord::kTypeDisplayString, "");
    dmiRow.SetStringAttribute(kRevisionId, dmirecord::kTypeDisplayString, "");
    dmiRow.RegisterRow();
}

const PciDeviceRecord* PCIInfoGatherer::heldRecord(std::int16_t bus, std::uint16_t index) const {
    if (bus < 0 || bus >= kBusCount) return nullptr;
    const PciBusBlock& block = buses_[bus];
    if (index >= block.deviceCount || index >= PciBusBlock::kMaxDevices) return nullptr;
    return &block.records[index];
}

std::uint16_t PCIInfoGatherer::deviceCount(std::int16_t bus) const {
    if (bus < 0 || bus >= kBusCount) return 0;
    return buses_[bus].deviceCount;
}

std::uint32_t PCIInfoGatherer::deviceBit(std::int16_t bus, std::uint16_t index) const {
    const PciDeviceRecord* record = heldRecord(bus, index);
    if (!record) return 0;
    return std::uint32_t{1} << (record->deviceNumber % 32);
}

Str PCIInfoGatherer::describeDevice(std::int16_t bus, std::uint16_t index) const {
    const PciDeviceRecord* record = heldRecord(bus, index);
    if (!record) return Str();
    return describe(*record);
}

Str PCIInfoGatherer::describe(const PciDeviceRecord& record) {
    Str text("");
    if (std::uint16_t vendor = pciVendorMessage(record.vendorId)) {
        text.assign(Str(std::uint32_t{vendor}));
        text.append(" ");
    }
    std::uint16_t key = static_cast<std::uint16_t>(record.subClass * 256 + record.progIf);
    if (std::uint16_t cls = pciClassMessage(record.baseClass, key))
        text.append(Str(std::uint32_t{cls}));
    return text;
}
