#include "gatherers/layout/DetailLayoutInfoGatherer.h"

#include <algorithm>
#include <string>

#include "base/ByteOrder.h"
#include "contracts/PciInfoPacket.h"
#include "dmibag/DMIBagRows.h"
#include "dmibag/DMIGroupRecord.h"
#include "dmibag/DMIStaleRows.h"
#include "framework/DmiRefreshFlag.h"
#include "framework/GathererRegistry.h"
#include "framework/Str.h"
#include "gatherers/adapter/AdapterInfoGatherer.h"
#include "gatherers/adapter/AdapterRecord.h"
#include "gatherers/eisa/EISAInfoGatherer.h"
#include "gatherers/layout/PhysicalSlotBlock.h"
#include "gatherers/pci/PCIInfoGatherer.h"
#include "platform/SystemAPI.h"

namespace {

// Attributes of a group 19 row, and of the one group 7 row.
using namespace slotlayoutattr;

// Type and width of the one row written when nothing at all is known of the slots.
constexpr std::uint32_t kPlaceholderCode = 2;

constexpr std::uint8_t kKeyMaskNone = 0;
constexpr std::uint8_t kKeyMaskRow = 1;  // attribute 1 is the row's key
constexpr std::uint32_t kNone32 = 0xFFFFFFFF;

// Row 0xFFFF is never a row, so a table of 65535 entries gets rows 1 to 0xFFFE only.
constexpr std::uint32_t kLastRow = 0xFFFE;

// Descriptions from the PCI and EISA gatherers are cut to this many characters.
constexpr std::size_t kMaxDescriptionLength = 62;

// The buses whose devices the PCI gatherer keeps, and how many functions of each at most; a
// slot on another bus is one the library has not looked at.
constexpr std::int16_t kPciBusesKept = PCIInfoGatherer::kBusCount;
constexpr std::uint16_t kPciRecordsKept = pcipacket::kMaxRecords;

// Adapter slots whose slot flags have this bit get a row when there is no slot table.
constexpr std::uint16_t kAdapterSlotListed = 0x2;
constexpr std::uint16_t kEmptyAdapterId = 0xFFFF;

// Width code of an adapter slot, from its stored slot flags.
std::uint32_t adapterSlotWidth(std::uint16_t slotFlags) {
    switch (slotFlags) {
        case 3:
        case 7:
            return 4;
        case 11:
        case 15:
            return 5;
        default:
            return 2;
    }
}

std::string cutDescription(const char* text) {
    std::string out;
    if (!text) return out;
    while (out.size() < kMaxDescriptionLength && text[out.size()] != '\0')
        out.push_back(text[out.size()]);
    return out;
}

void setUsage(DMIGroupRecord& row, std::uint32_t usage, const char* description) {
    row.SetIntegerAttribute(kUsage, dmirecord::kTypeInteger, usage);
    row.SetStringAttribute(kDescription, dmirecord::kTypeDisplayString, description);
}

// What the PCI gatherer's records say of a PCI slot.
enum class PciSlotReading {
    Found,         // a record of the slot's bus sits at a device the entry names
    NothingThere,  // the slot's address was looked at, and nothing sits there
    NotSeen,       // the library has not looked where the slot is, or the entry names no place
};

PciSlotReading readPciSlot(const PCIInfoGatherer& pci, const PhysicalSlotEntry& entry,
                           std::string& description) {
    if (entry.nothingAtAddress()) return PciSlotReading::NothingThere;
    const std::uint32_t mask = entry.deviceMask();
    // A root bus only, or no address at all: no device to look for.
    if (mask == 0) return PciSlotReading::NotSeen;
    // The buses above those the PCI gatherer keeps are never scanned.
    const auto bus = static_cast<std::int16_t>(entry.pciBus());
    if (bus < 0 || bus >= kPciBusesKept) return PciSlotReading::NotSeen;
    const std::uint16_t devices = pci.deviceCount(bus);
    for (std::uint16_t i = 0; i < devices; ++i) {
        if (pci.deviceBit(bus, i) & mask) {
            description = cutDescription(pci.describeDevice(bus, i).text());
            return PciSlotReading::Found;
        }
    }
    // The scan of a bus stops at its 15th function, so the devices above the last one kept
    // were never probed.
    if (devices >= kPciRecordsKept) {
        const std::uint32_t last = pci.deviceBit(bus, static_cast<std::uint16_t>(devices - 1));
        if (mask & ~((last << 1) - 1)) return PciSlotReading::NotSeen;
    }
    return PciSlotReading::NothingThere;
}

bool wantsLayoutGroup(std::uint32_t groupId) {
    return groupId == dmigroup::kSlotCount || groupId == dmigroup::kSlotLayout ||
           isDMIRefreshFlagged() != 0;
}

}  // namespace

DetailLayoutInfoGatherer::DetailLayoutInfoGatherer()
    : Gatherer(kLayoutGathererName, kLayoutPacketId) {}

DetailLayoutInfoGatherer::~DetailLayoutInfoGatherer() = default;

std::int32_t DetailLayoutInfoGatherer::Init() {
    // No block, a failed read or a block without entries leaves the previous table.
    auto table = readPhysicalSlotTable();
    if (!table) return 1;
    wordH_ = table->wordH;
    slotTable_ = std::move(table->entries);
    tablePresent_ = true;
    return 1;
}

std::int32_t DetailLayoutInfoGatherer::FlagDMIInits(std::uint32_t groupId, std::uint32_t,
                                                    std::uint32_t* dmiFlags) {
    if (wantsLayoutGroup(groupId)) *dmiFlags |= kDmiFlagLayout;
    return 1;
}

std::int32_t DetailLayoutInfoGatherer::DMIInit(std::uint32_t dmiFlags) {
    if (dmiFlags & kDmiFlagLayout) Init();
    return 1;
}

std::uint32_t DetailLayoutInfoGatherer::GetDataBufLen() {
    std::uint32_t entries = tablePresent_ ? slotCount() : 0;
    return static_cast<std::uint32_t>(layoutpacket::kHeaderSize + kPhysicalSlotEntrySize * entries);
}

std::int32_t DetailLayoutInfoGatherer::FillDataBuf(void* buffer) {
    auto* out = static_cast<std::uint8_t*>(buffer);
    le::put32(out, layoutpacket::kLength, GetDataBufLen());
    le::put32(out, layoutpacket::kPacketId, GetUniquePacketID());
    le::put32(out, layoutpacket::kReserved, 0);
    le::put16(out, layoutpacket::kSlotCount, tablePresent_ ? slotCount() : 0);
    le::put16(out, layoutpacket::kFirstEntry,
              tablePresent_ ? static_cast<std::uint16_t>(layoutpacket::kHeaderSize) : 0);
    le::put16(out, layoutpacket::kWordH, tablePresent_ ? wordH_ : 0);
    if (tablePresent_) {
        std::uint8_t* at = out + layoutpacket::kHeaderSize;
        for (const PhysicalSlotEntry& entry : slotTable_) {
            for (std::uint8_t b : entry.bytes()) *at++ = b;
        }
    }
    return 1;
}

DetailLayoutInfoGatherer::Peers DetailLayoutInfoGatherer::findPeers() {
    // Looked up at every fill: the name decides which class stands behind the pointer.
    Peers peers;
    peers.adapter = static_cast<const AdapterInfoGatherer*>(findGatherer("AdapterData"));
    peers.eisa = static_cast<const EISAInfoGatherer*>(findGatherer("EISAInfo"));
    peers.pci = static_cast<const PCIInfoGatherer*>(findGatherer("PCIInfo"));
    return peers;
}

std::int32_t DetailLayoutInfoGatherer::FillDMIInfo(std::uint32_t groupId, std::uint32_t,
                                                   std::uint32_t, DMIBagFile* bagFile) {
    if (!wantsLayoutGroup(groupId)) return 0;
    BagFile* bag = bagFileOf(bagFile);

    RemoveStaleRows(bag, dmigroup::kSlotCount, 1, 1);
    writeSlotCountRow(bag);
    Peers peers = findPeers();
    RemoveStaleRows(bag, dmigroup::kSlotLayout, 1, layoutRowCount(peers));

    if (tablePresent_) {
        std::uint32_t row = 1;
        for (const PhysicalSlotEntry& entry : slotTable_) {
            if (row > kLastRow) break;
            writeTableRow(bag, static_cast<std::uint16_t>(row), entry, peers);
            ++row;
        }
    } else if (peers.adapter && peers.adapter->isPresent()) {
        writeAdapterRows(bag, *peers.adapter);
    } else {
        writePlaceholderRow(bag);
    }
    return 1;
}

std::uint32_t DetailLayoutInfoGatherer::layoutRowCount(const Peers& peers) const {
    if (tablePresent_)
        return static_cast<std::uint32_t>(std::min<std::size_t>(slotTable_.size(), kLastRow));
    if (peers.adapter && peers.adapter->isPresent()) {
        std::uint32_t rows = 0;
        const std::uint16_t slots = peers.adapter->slotCount();
        for (std::uint16_t j = 0; j < slots && rows < kLastRow; ++j)
            if (peers.adapter->slotFlags(j) & kAdapterSlotListed) ++rows;
        return rows;
    }
    return 1;  // the placeholder row
}

void DetailLayoutInfoGatherer::writeSlotCountRow(BagFile* bag) const {
    std::uint32_t slots = slotCount();
    if (slots == 0) {
        std::uint8_t configuration[kSystemConfigurationSize] = {};
        std::uint16_t length = kSystemConfigurationSize;
        if (systemAPI.GetSystemConfiguration(configuration, &length))
            slots = le::get16(configuration, systemconfig::kSlotCount);
        if (slots == 0) slots = kNone32;
    }
    // Group 7 has no row index: the row is not registered.
    DMIGroupRecord row(bag, dmigroup::kSlotCount, 1, kKeyMaskNone, kDmiNeverExpires);
    row.SetIntegerAttribute(slotcountattr::kSlots, dmirecord::kTypeInteger, slots);
    row.SetIntegerAttribute(slotcountattr::kSecond, dmirecord::kTypeInteger, kNone32);
    row.SetIntegerAttribute(slotcountattr::kThird, dmirecord::kTypeInteger, kNone32);
}

void DetailLayoutInfoGatherer::writeTableRow(BagFile* bag, std::uint16_t rowNumber,
                                             const PhysicalSlotEntry& entry, const Peers& peers) {
    DMIGroupRecord row(bag, dmigroup::kSlotLayout, rowNumber, kKeyMaskRow, kDmiNeverExpires);
    row.SetIntegerAttribute(kRow, dmirecord::kTypeInteger, rowNumber);
    row.SetIntegerAttribute(kWidth, dmirecord::kTypeInteger, entry.widthCode());
    row.SetIntegerAttribute(kTypeBits, dmirecord::kTypeInteger, entry.typeBits());

    // The steps run in bus order and each one that applies sets attributes 4 and 5 again, so
    // the last applicable step decides; `handled` stops the later steps.
    const std::uint32_t type = entry.typeBits();
    bool handled = false;
    std::uint32_t usage = 0;  // attribute 4 as last set; 0 while no step has set it
    auto setSlotUsage = [&](std::uint32_t value, const char* description) {
        setUsage(row, value, description);
        usage = value;
    };

    if (type & kSlotTypePci) {
        if (peers.pci && peers.pci->isPresent()) {
            std::string description;
            switch (readPciSlot(*peers.pci, entry, description)) {
                case PciSlotReading::Found:
                    setSlotUsage(kUsageOccupied, description.c_str());
                    handled = true;
                    break;
                case PciSlotReading::NothingThere:
                    setSlotUsage(kUsageEmpty, "");
                    break;
                case PciSlotReading::NotSeen:
                    setSlotUsage(kUsageUnknown, "");
                    break;
            }
        } else {
            setSlotUsage(kUsageUnknown, "");
            handled = true;
        }
    }

    if (!handled && (type & kSlotTypeUndescribed)) setSlotUsage(kUsageUnknown, "");

    if (!handled && (type & kSlotTypeOptionSelect)) {
        if (peers.adapter && peers.adapter->isPresent()) {
            // The entry's slot number is 1-based; 0 or one beyond the adapter gatherer's slots
            // has no record behind it, and is reported as unknown.
            const std::uint16_t slot = entry.posSlot();
            const AdapterRecord* record = nullptr;
            if (slot >= 1 && slot <= peers.adapter->slotCount())
                record = peers.adapter->record(static_cast<std::uint16_t>(slot - 1));
            if (record) {
                setSlotUsage(record->adapterId == kEmptyAdapterId ? kUsageEmpty : kUsageOccupied,
                             record->name.c_str());
            } else {
                setSlotUsage(kUsageUnknown, "");
            }
        } else {
            setSlotUsage(kUsageUnknown, "");
            handled = true;
        }
    }

    if (!handled && (type & kSlotTypeEisa)) {
        bool found = false;
        if (peers.eisa && peers.eisa->isPresent()) {
            const std::uint32_t slots = peers.eisa->slotCount();
            for (std::uint32_t i = 0; i < slots && i <= 0xFFFF && !found; ++i) {
                const auto index = static_cast<std::uint16_t>(i);
                if (peers.eisa->slotNumber(index) == entry.eisaSlot()) {
                    setSlotUsage(kUsageOccupied,
                                 cutDescription(peers.eisa->slotDescription(index)).c_str());
                    found = true;
                }
            }
        }
        if (!found) setSlotUsage(kUsageUnknown, "");
    }

    // What was read must not contradict what the firmware says of the slot: a card found where
    // the firmware counts the slot available, or nothing where it counts it in use, is a slot
    // whose contents the library cannot tell.
    const std::uint8_t firmware = entry.firmwareUsage();
    if ((usage == kUsageOccupied && firmware == kFirmwareUsageAvailable) ||
        (usage == kUsageEmpty && firmware == kFirmwareUsageInUse))
        setUsage(row, kUsageUnknown, "");

    row.RegisterRow();
}

void DetailLayoutInfoGatherer::writeAdapterRows(BagFile* bag, const AdapterInfoGatherer& adapter) {
    std::uint32_t rowNumber = 1;
    const std::uint16_t slots = adapter.slotCount();
    for (std::uint16_t j = 0; j < slots && rowNumber <= kLastRow; ++j) {
        if (!(adapter.slotFlags(j) & kAdapterSlotListed)) continue;
        DMIGroupRecord row(bag, dmigroup::kSlotLayout, static_cast<std::uint16_t>(rowNumber),
                           kKeyMaskRow, kDmiNeverExpires);
        row.SetIntegerAttribute(kRow, dmirecord::kTypeInteger, rowNumber);
        row.SetIntegerAttribute(kTypeBits, dmirecord::kTypeInteger, kSlotTypeOptionSelect);
        const AdapterRecord* record = adapter.record(j);
        if (record) {
            row.SetIntegerAttribute(kWidth, dmirecord::kTypeInteger,
                                    adapterSlotWidth(record->slotFlags));
            row.SetIntegerAttribute(
                kUsage, dmirecord::kTypeInteger,
                record->adapterId == kEmptyAdapterId ? kUsageEmpty : kUsageOccupied);
            row.SetStringAttribute(kDescription, dmirecord::kTypeDisplayString,
                                   record->name.c_str());
        } else {
            // A slot whose record the adapter gatherer does not hold: nothing is known of it.
            row.SetIntegerAttribute(kWidth, dmirecord::kTypeInteger, adapterSlotWidth(0));
            setUsage(row, kUsageUnknown, "");
        }
        row.RegisterRow();
        ++rowNumber;
    }
}

void DetailLayoutInfoGatherer::writePlaceholderRow(BagFile* bag) {
    DMIGroupRecord row(bag, dmigroup::kSlotLayout, 1, kKeyMaskRow, kDmiNeverExpires);
    row.SetIntegerAttribute(kRow, dmirecord::kTypeInteger, 1);
    row.SetIntegerAttribute(kTypeBits, dmirecord::kTypeInteger, kPlaceholderCode);
    row.SetIntegerAttribute(kWidth, dmirecord::kTypeInteger, kPlaceholderCode);
    setUsage(row, kUsageUnknown, "");
    row.RegisterRow();
}
