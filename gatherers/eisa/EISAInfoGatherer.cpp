/*
 * Scans the EISA slots through the hardware access driver and serves the result as a packet and as
 * the rows of DMI group 37. Update empties the tables and calls scanSlot for one slot after
 * another, which stores a slot record and spreads the slot's function blocks over resource rows:
 * slot 0 has a table of its own, the other slots get one block of rows each. DMIUpdate also reads
 * the descriptions and looks up the manufacturers, which the DMI rows use and the packet does not.
 * eisaPresent_ decides whether there is anything to deliver.
 */
#include "gatherers/eisa/EISAInfoGatherer.h"

#include <algorithm>
#include <cstring>

#include "base/ByteOrder.h"
#include "dmibag/DMIBagRows.h"
#include "dmibag/DMIGroupRecord.h"
#include "dmibag/DMIStaleRows.h"
#include "framework/DmiRefreshFlag.h"
#include "framework/Str.h"
#include "gatherers/eisa/EisaVendorTable.h"
#include "platform/HardwareAccessDriver.h"

namespace {
constexpr std::uint8_t kKeyMask = 1;  // attribute 1, the row number, is the key
constexpr std::uint16_t kBus = 0;

// DMI group 37 attributes.
using namespace eisaattr;

// The placeholder row's values.
constexpr std::uint32_t kNone = 0xFFFFFFFF;
// Distinct from the 0 and 1 that writeSlotRows gives for the slot information bit.
constexpr std::uint32_t kPlaceholderUnknown = 2;

std::uint32_t rowsBytes(std::size_t rows) {
    return static_cast<std::uint32_t>(rows * kEisaResourceRowSize);
}
}  // namespace

EISAInfoGatherer::EISAInfoGatherer() : Gatherer(kEisaGathererName, kEisaPacketId) {}

EISAInfoGatherer::~EISAInfoGatherer() = default;

// Everything is emptied before the driver is tried, so a scan that ends early leaves none of the
// last scan's slots or rows.
std::int32_t EISAInfoGatherer::Update() {
    totalFunctions_ = 0;
    slots_.clear();
    slotZeroRows_.clear();
    slotZeroRowCount_ = 0;
    blockRows_.clear();
    blockCount_ = 0;

    if (!hardwareAccessDriver.available()) {
        eisaPresent_ = 0;
        return 1;
    }

    slots_.reserve(kEisaMaxSlotRecords);
    // Slots are tried in rising order, and slots_ keeps that order. A slot that does not answer
    // leaves no gap, so an index into slots_ is not a slot number.
    for (std::uint32_t slot = 0; slot < kEisaSlotsScanned; ++slot) {
        // The packet has room for no more records than this.
        if (slots_.size() == kEisaMaxSlotRecords) break;
        if (!scanSlot(static_cast<std::uint16_t>(slot))) break;
    }
    return 1;
}

// Returns false only when slot 0 fails its first query, which is taken to mean that there is no
// EISA bus and ends the scan. Other failures skip just the slot concerned.
bool EISAInfoGatherer::scanSlot(std::uint16_t slot) {
    const QueryRequest request{kQueryEisaSlot, kBus, slot};
    std::vector<std::uint8_t> reply(kEisaFirstReplySize, 0);
    if (!hardwareAccessDriver.query(request, reply.data(), kEisaFirstReplySize)) {
        if (slot != 0) return true;
        eisaPresent_ = 0;
        return false;
    }

    // Ask again with room for every function block.
    const std::uint8_t functions = reply[eisareply::kFunctionCount];
    // The count is one byte, so at most 255 function blocks are asked for; a count of 3 gives the
    // size of the first reply plus three blocks.
    const std::uint32_t size = kEisaFirstReplySize + kEisaFunctionBlockSize * functions;
    reply.assign(size, 0);
    if (!hardwareAccessDriver.query(request, reply.data(), size)) return true;
    if (reply[eisareply::kReturnCode] != 0) return true;

    if (slot == 0) eisaPresent_ = 1;
    const EisaSlotRecord record = EisaSlotRecord::fromReply(reply.data(), slot);
    // The slot is recorded before its rows are placed, so it still counts when all row blocks are
    // taken.
    slots_.push_back(record);
    totalFunctions_ += record.functionCount;

    // The row tables (520 zeroed rows) are made for the first slot that answers, not for
    // a machine without an EISA bus, where every inventory would pay for them.
    if (slotZeroRows_.empty()) {
        slotZeroRows_.assign(kEisaSlotZeroRows, EisaResourceRow{});
        blockRows_.assign(kEisaSlotBlocks * kEisaRowsPerBlock, EisaResourceRow{});
    }
    EisaResourceRow* rows;
    std::size_t limit;
    std::uint16_t rowSlot;
    if (slot == 0) {
        rows = slotZeroRows_.data();
        limit = kEisaSlotZeroRows;
        rowSlot = 0;
    } else {
        if (blockCount_ >= kEisaSlotBlocks) return true;
        // Blocks are handed out in the order of answering slots, not by slot number: if slots 2
        // and 5 answer, they take blocks 0 and 1. The slot number goes into the rows through
        // rowSlot.
        rows = blockRows_.data() + static_cast<std::size_t>(blockCount_) * kEisaRowsPerBlock;
        limit = kEisaRowsPerBlock;
        rowSlot = slot;
    }
    // The blocks are counted by the first reply, for which the second one was sized.
    std::size_t next = 0;
    // The value returned for one function is the starting row for the next. When the table is
    // full, the remaining functions get no rows.
    for (std::size_t l = 0; l < functions && next < limit; ++l) {
        const std::uint8_t* block = reply.data() + kEisaSlotHeaderSize + l * kEisaFunctionBlockSize;
        next = placeFunctionRows(block, rowSlot, rows, next, limit);
    }
    // For slot 0 only the rows used are counted, held to the size of its table. Another slot uses
    // up a whole block, even when it has no functions.
    if (slot == 0)
        slotZeroRowCount_ = static_cast<std::uint16_t>(std::min(next, limit));
    else
        ++blockCount_;
    return true;
}

std::int32_t EISAInfoGatherer::FlagDMIUpdates(std::uint32_t groupId, std::uint32_t /*hostArg*/,
                                              std::uint32_t* dmiFlags) {
    // The slot layout group also calls for fresh EISA data. A null dmiFlags is accepted and
    // nothing is set.
    if ((groupId == dmigroup::kSlotLayout || groupId == dmigroup::kEisaSlots ||
         isDMIRefreshFlagged()) &&
        dmiFlags)
        *dmiFlags |= kDmiFlagEisa;
    return 1;
}

std::int32_t EISAInfoGatherer::DMIUpdate(std::uint32_t dmiFlags) {
    if (dmiFlags & kDmiFlagEisa) {
        Update();
        // The order matters: descriptions are read for the slots just scanned, and the
        // manufacturer lookup then writes its message numbers into those descriptions.
        descriptions_ = readDescriptions(slots_.data(), slots_.size());
        lookUpManufacturers();
    }
    return 1;
}

void EISAInfoGatherer::lookUpManufacturers() {
    // The two lists are matched by index, and the shorter one sets the bound in case a description
    // is lacking.
    const std::size_t n = std::min(slots_.size(), descriptions_.size());
    for (std::size_t i = 0; i < n; ++i) {
        char code[kEisaManufacturerCodeLength + 1] = {};
        // Only the leading manufacturer part of the ID is copied; the extra zeroed byte ends it as
        // a string.
        std::memcpy(code, slots_[i].idString, kEisaManufacturerCodeLength);
        descriptions_[i].manufacturerMessage = eisaManufacturerMessage(code);
    }
}

// The slot table lies inside the fixed header, so only resource rows add to the length: 3 rows for
// slot 0 and 2 blocks give the header plus 3 + 2 * rowsPerBlock_ rows.
std::uint32_t EISAInfoGatherer::GetDataBufLen() {
    if (!eisaPresent_) return 0;
    return eisapacket::kHeaderSize +
           rowsBytes(slotZeroRowCount_ + static_cast<std::size_t>(rowsPerBlock_) * blockCount_);
}

// Without a bus nothing is written and the result is still 1; only a null buffer gives 0.
std::int32_t EISAInfoGatherer::FillDataBuf(void* buffer) {
    if (!eisaPresent_) return 1;
    if (!buffer) return 0;
    auto* out = static_cast<std::uint8_t*>(buffer);
    const auto slotCount = static_cast<std::uint32_t>(slots_.size());
    le::put32(out, eisapacket::kLength, GetDataBufLen());
    le::put32(out, eisapacket::kPacketId, GetUniquePacketID());
    le::put32(out, eisapacket::kVersion, eisapacket::kVersionValue);
    le::put32(out, eisapacket::kSlotCount, slotCount);
    le::put32(out, eisapacket::kTotalFunctions, totalFunctions_);
    le::put32(out, eisapacket::kHeaderSizeField, eisapacket::kHeaderSize);
    le::put32(out, eisapacket::kSlotRecordSizeField, kEisaSlotRecordSize);
    le::put32(
        out, eisapacket::kSlotTableEndField,
        static_cast<std::uint32_t>(eisapacket::kHeaderSize + kEisaSlotRecordSize * slotCount));
    le::put32(out, eisapacket::kConstant261Field, eisapacket::kConstant261);
    // The table has a fixed size, so places beyond the slots found are sent as zeros. Update's cap
    // on slots_ keeps the loop inside it.
    std::memset(out + eisapacket::kSlotTable, 0, eisapacket::kSlotTableSize);
    for (std::size_t i = 0; i < slots_.size(); ++i)
        slots_[i].encode(out + eisapacket::kSlotTable + i * kEisaSlotRecordSize);
    if (slotCount == 0) return 1;

    std::memset(out + eisapacket::kReserved, 0, eisapacket::kReservedSize);
    le::put32(out, eisapacket::kSlotZeroRowsOffset, eisapacket::kHeaderSize);
    le::put16(out, eisapacket::kSlotZeroRowCount, slotZeroRowCount_);
    le::put32(out, eisapacket::kSlotBlocksOffset,
              eisapacket::kHeaderSize + rowsBytes(slotZeroRowCount_));
    le::put16(out, eisapacket::kRowsPerBlock, rowsPerBlock_);
    le::put16(out, eisapacket::kBlockCount, blockCount_);
    std::uint8_t* at = out + eisapacket::kHeaderSize;
    // The row order has to match the offsets written above: slot 0's rows directly behind the
    // header, then the blocks one after another.
    for (std::size_t i = 0; i < slotZeroRowCount_; ++i, at += kEisaResourceRowSize)
        slotZeroRows_[i].encode(at);
    const std::size_t blockRows = static_cast<std::size_t>(rowsPerBlock_) * blockCount_;
    for (std::size_t i = 0; i < blockRows; ++i, at += kEisaResourceRowSize)
        blockRows_[i].encode(at);
    return 1;
}

std::int32_t EISAInfoGatherer::FillDMIInfo(std::uint32_t groupId, std::uint32_t /*hostArg1*/,
                                           std::uint32_t /*hostArg2*/, DMIBagFile* bagFile) {
    if (eisaPresent_ && (groupId == dmigroup::kEisaSlots || isDMIRefreshFlagged())) {
        writeSlotRows(bagFile);
        return 1;
    }
    writePlaceholderRow(bagFile);
    return 0;
}

void EISAInfoGatherer::writeSlotRows(DMIBagFile* bagFile) const {
    BagFile* bag = bagFileOf(bagFile);
    RemoveStaleRows(bag, dmigroup::kEisaSlots, 1, static_cast<std::uint32_t>(slots_.size()));
    for (std::size_t i = 0; i < slots_.size(); ++i) {
        const EisaSlotRecord& slot = slots_[i];
        const auto rowNumber = static_cast<std::uint16_t>(i + 1);
        // Update alone does not refresh descriptions_, so a slot may lack an entry. It then counts
        // as message number 0, which gives an empty manufacturer text.
        const std::uint16_t manufacturer =
            i < descriptions_.size() ? descriptions_[i].manufacturerMessage : 0;
        const Str manufacturerName = manufacturer ? Str(std::uint32_t{manufacturer}) : Str("");

        DMIGroupRecord row(bag, dmigroup::kEisaSlots, rowNumber, kKeyMask, kDmiNeverExpires);
        row.SetIntegerAttribute(kRow, dmirecord::kTypeInteger, rowNumber);
        row.SetStringAttribute(kId, dmirecord::kTypeDisplayString, slot.idString);
        row.SetStringAttribute(kDescription, dmirecord::kTypeDisplayString,
                               slotDescription(static_cast<std::uint16_t>(i)));
        row.SetStringAttribute(kManufacturer, dmirecord::kTypeDisplayString,
                               manufacturerName.c_str());
        row.SetIntegerAttribute(kSlotNumber, dmirecord::kTypeInteger, slot.slotNumber);
        // A slot type of 3 has no meaning; the attribute is left out.
        if (slot.slotType() != kEisaSlotTypeUnknown)
            row.SetIntegerAttribute(kSlotType, dmirecord::kTypeInteger, slot.slotType());
        row.SetIntegerAttribute(kFunctionCount, dmirecord::kTypeInteger, slot.functionCount);
        row.SetIntegerAttribute(kSlotInfoBit6, dmirecord::kTypeInteger,
                                (slot.slotInfo & kEisaSlotInfoBit6) ? 1 : 0);
        row.RegisterRow();
    }
}

void EISAInfoGatherer::writePlaceholderRow(DMIBagFile* bagFile) const {
    BagFile* bag = bagFileOf(bagFile);
    RemoveStaleRows(bag, dmigroup::kEisaSlots, 1, 1);
    DMIGroupRecord row(bag, dmigroup::kEisaSlots, 1, kKeyMask, kDmiNeverExpires);
    row.SetIntegerAttribute(kRow, dmirecord::kTypeInteger, 1);
    row.SetStringAttribute(kId, dmirecord::kTypeDisplayString, "");
    row.SetStringAttribute(kDescription, dmirecord::kTypeDisplayString, "");
    row.SetStringAttribute(kManufacturer, dmirecord::kTypeDisplayString, "");
    row.SetIntegerAttribute(kSlotNumber, dmirecord::kTypeInteger, kNone);
    row.SetIntegerAttribute(kSlotType, dmirecord::kTypeInteger, kPlaceholderUnknown);
    row.SetIntegerAttribute(kFunctionCount, dmirecord::kTypeInteger, kNone);
    row.SetIntegerAttribute(kSlotInfoBit6, dmirecord::kTypeInteger, kPlaceholderUnknown);
    row.RegisterRow();
}

// If slots 0, 2 and 5 answered, index 2 gives 5 and index 3 gives FFFF.
std::uint16_t EISAInfoGatherer::slotNumber(std::uint16_t index) const {
    return index < slots_.size() ? slots_[index].slotNumber : 0xFFFF;
}

// An index without a slot or without a description gives an empty text.
const char* EISAInfoGatherer::slotDescription(std::uint16_t index) const {
    if (index >= slots_.size() || index >= descriptions_.size()) return "";
    return descriptions_[index].text;
}
