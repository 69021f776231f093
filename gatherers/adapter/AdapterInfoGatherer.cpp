/*
 * Collects what sits in each option-select slot and on the system board, and serves it as a packet
 * and as DMI rows. Update reads the slot configuration, then the option bytes, and rebuilds
 * records_ through describeFromFile or, when adapter.dat cannot be opened, describeWithoutFile;
 * flags and lengths are filled in last. The packet and row methods only read what Update left, so
 * it must run first, and GetDataBufLen sizes the buffer that FillDataBuf fills. Slot records come
 * first in records_, and the system board takes the extra one at index slotCount_.
 */
#include "gatherers/adapter/AdapterInfoGatherer.h"

#include <cstring>
#include <string>

#include "base/ByteOrder.h"
#include "contracts/SystemInformationBlocks.h"
#include "dmibag/DMIBagRows.h"
#include "dmibag/DMIGroupRecord.h"
#include "dmibag/DMIStaleRows.h"
#include "framework/DmiRefreshFlag.h"
#include "framework/HexStr.h"
#include "gatherers/adapter/AdapterDescriptionFile.h"
#include "platform/SystemAPI.h"

namespace {

constexpr std::uint16_t kEmptySlotId = posconfig::kNoAdapter;
constexpr std::uint16_t kMaxSlots = AdapterDescriptionFile::kMaxSlots;

constexpr std::size_t kOptionBytesPerEntry = posconfig::kOptionByteCount;
// Update walks the option-select block with kMaxSlots as its bound, so the block must have exactly
// that many entries, or the loop would miss some or read past them.
static_assert(posconfig::kEntries == kMaxSlots);

// Message texts.
constexpr std::uint32_t kMsgEmptySlot = 1016;
constexpr std::uint32_t kMsgEmptySlotNoFlag = 1037;
// Names a slot whose ID is not FFFF but for which no record was found or no file could be opened.
constexpr std::uint32_t kMsgUndescribedAdapter = 11009;
constexpr std::uint32_t kMsgAddress = 1018;

// Slot flag bits.
constexpr std::uint16_t kFlagPresent = 1;
constexpr std::uint16_t kFlagA = 2;
constexpr std::uint16_t kFlagD = 4;
constexpr std::uint16_t kFlagC = 8;

// DMI group 35 rows.
constexpr std::uint8_t kRowKeyMask = 1;

// With every text cut to 127 characters and at most 8 slots, the packet length cannot wrap
// around its 16-bit sum: the header and nine records of the largest size fit.
constexpr std::uint32_t kLargestRecord =
    adapterrecord::kFixedSize + (kMaxAdapterTextLength + 1) * (1 + 2 * kMaxAdapterOptions);
// One record takes at most 170 + 128 * 37 = 4906 bytes, 37 being the adapter name plus a name and
// a setting for each of 18 options. Nine of them take 44154, which leaves room for the header
// below 65535. Raising the text, option or slot limit can break this, and GetDataBufLen adds in 16
// bits.
static_assert(adapterpacket::kHeaderSize + (kMaxSlots + 1) * kLargestRecord <= 0xFFFF);

// A null text becomes an empty one. The limit counts characters without the NUL, so a text of 130
// characters keeps its first 127.
Str cutText(const char* text) {
    std::string s(text ? text : "");
    if (s.size() > kMaxAdapterTextLength) s.resize(kMaxAdapterTextLength);
    return Str(s.c_str());
}

// A name made up by the gatherer: one blank, then the message text.
Str blankAndMessage(std::uint32_t messageId) {
    Str text(" ");
    text.append(Str(messageId));
    return cutText(text.c_str());
}

void takeDescription(AdapterRecord& record, const AdapterDescription& d) {
    record.name = d.name;
    record.addressType = d.addressType;
    record.optionCount = d.optionCount;
    // The whole array is copied, not just the first optionCount entries, so nothing of the
    // record's earlier options stays behind.
    for (std::uint16_t i = 0; i < kMaxAdapterOptions; ++i) record.options[i] = d.options[i];
}

}  // namespace

AdapterInfoGatherer::AdapterInfoGatherer() : Gatherer("AdapterData", kAdapterPacketId) {}

AdapterInfoGatherer::~AdapterInfoGatherer() = default;

// Builds the flags of a slot from its bit in the masks. With presentMask_ 0005, maskA_ 0004,
// maskC_ 0000 and maskD_ 0001, slot 0 gets 1 + 4 = 5, slot 2 gets 1 + 2 = 3 and slot 1 gets 0.
// When presentMask_ is zero the other masks are not consulted: slots below slotCount_ get every
// bit, so a test for kFlagA succeeds.
std::uint16_t AdapterInfoGatherer::slotFlags(std::uint16_t slot) const {
    if (presentMask_ == 0) return slot < slotCount_ ? 0xFFFF : 0;
    // Slots from 16 up have no bit in a 16-bit mask; they get 0 here and so count as absent.
    const std::uint16_t bit = slot < 16 ? static_cast<std::uint16_t>(1u << slot) : 0;
    if (!(presentMask_ & bit)) return 0;
    std::uint16_t flags = kFlagPresent;
    if (maskA_ & bit) flags |= kFlagA;
    if (maskC_ & bit) flags |= kFlagC;
    if (maskD_ & bit) flags |= kFlagD;
    return flags;
}

std::uint16_t AdapterInfoGatherer::heldSlots() const {
    // An update that found another bus kind changes the slot count but not the records.
    const std::size_t built = records_.empty() ? 0 : records_.size() - 1;
    // Records built for 8 slots give built = 8, the ninth being the system board's. If a later
    // update reports 4 slots, the answer is 4; if it reports 0, no record is handed out.
    return static_cast<std::uint16_t>(slotCount_ < built ? slotCount_ : built);
}

// The pointer leads into records_, which Update clears and refills, so it must not be kept across
// an update.
const AdapterRecord* AdapterInfoGatherer::record(std::uint16_t slot) const {
    return slot < heldSlots() ? &records_[slot] : nullptr;
}

std::int32_t AdapterInfoGatherer::Update() {
    std::uint8_t slotBlock[kSlotConfigurationSize] = {};
    std::uint16_t slotLength = kSlotConfigurationSize;
    if (systemAPI.GetSlotConfiguration(slotBlock, &slotLength)) {
        slotCount_ = le::get16(slotBlock, slotconfig::kSlotCount);
        // The option-select block has entries for 8 slots only.
        if (slotCount_ > kMaxSlots) slotCount_ = kMaxSlots;
        maskA_ = le::get16(slotBlock, slotconfig::kMaskA);
        presentMask_ = le::get16(slotBlock, slotconfig::kPresentMask);
        maskC_ = le::get16(slotBlock, slotconfig::kMaskC);
        maskD_ = le::get16(slotBlock, slotconfig::kMaskD);
        wordE_ = le::get16(slotBlock, slotconfig::kWordE);
        wordF_ = le::get16(slotBlock, slotconfig::kWordF);
        busKind_ = le::get16(slotBlock, slotconfig::kBusKind);
    } else {
        // A failed call clears the bus kind too, so the test below ends the update.
        slotCount_ = maskA_ = presentMask_ = maskC_ = maskD_ = wordE_ = wordF_ = busKind_ = 0;
    }
    // On another bus the records, recordCount_ and haveData_ keep their earlier values. The packet
    // methods test busKind_ before they use them, and the slot readers go through heldSlots.
    if (busKind_ != slotconfig::kOptionSelectBus) return 1;

    // The first call tells the length, the second fetches the block with that length word,
    // which must never promise more room than the block has.
    std::uint8_t pos[kPosConfigurationSize] = {};
    std::uint16_t posLength = 0;
    systemAPI.GetPOSConfiguration(pos, &posLength);
    if (posLength > kPosConfigurationSize) posLength = kPosConfigurationSize;
    const bool havePos = systemAPI.GetPOSConfiguration(pos, &posLength) != 0;

    // Without the block every slot and the system board count as empty.
    std::uint16_t slotIds[kMaxSlots];
    std::uint8_t slotBytes[kMaxSlots * kOptionBytesPerEntry] = {};
    std::uint16_t systemBoardId = kEmptySlotId;
    std::uint8_t systemBoardBytes[kMaxSlots * kOptionBytesPerEntry] = {};
    for (auto& id : slotIds) id = kEmptySlotId;
    if (havePos) {
        for (std::size_t e = 0; e < kMaxSlots; ++e) {
            const std::size_t slotEntry = posconfig::kSlots + e * posconfig::kEntrySize;
            const std::size_t boardEntry = posconfig::kSystemBoard + e * posconfig::kEntrySize;
            // Slot and system board entries share one layout, an ID and then the option bytes. The
            // bytes are packed without the IDs: with four bytes per entry, those of slot 3 land in
            // slotBytes[12] to slotBytes[15].
            slotIds[e] = le::get16(pos, slotEntry);
            std::memcpy(slotBytes + e * kOptionBytesPerEntry,
                        pos + slotEntry + posconfig::kOptionBytes, kOptionBytesPerEntry);
            std::memcpy(systemBoardBytes + e * kOptionBytesPerEntry,
                        pos + boardEntry + posconfig::kOptionBytes, kOptionBytesPerEntry);
        }
        // Only the first of the system board's eight entries supplies the ID; all eight supply
        // option bytes.
        systemBoardId = le::get16(pos, posconfig::kSystemBoard);
    }

    haveData_ = 1;
    // Clearing first makes resize build every record anew, so no name or option of the last update
    // survives. The extra record is made even when no system board will be found.
    records_.clear();
    records_.resize(static_cast<std::size_t>(slotCount_) + 1);

    AdapterDescriptionFile file;
    if (file.Open()) {
        describeFromFile(file, slotIds, slotBytes, systemBoardId, systemBoardBytes);
    } else {
        describeWithoutFile(slotIds, slotBytes);
    }

    // The last record counts only when the system board was described: 8 slots give 8 or 9, while
    // records_ holds 9 either way.
    recordCount_ = static_cast<std::uint16_t>(slotCount_ + (systemBoardPresent_ ? 1 : 0));
    // The length depends on the final name and options, so this loop has to follow the description
    // step.
    for (std::uint16_t i = 0; i < recordCount_; ++i) {
        records_[i].slotFlags = slotFlags(i);
        records_[i].recordLength = records_[i].wireLength();
    }
    file.Close();
    return 1;
}

void AdapterInfoGatherer::describeFromFile(AdapterDescriptionFile& file,
                                           const std::uint16_t* slotIds,
                                           const std::uint8_t* slotBytes,
                                           std::uint16_t systemBoardId,
                                           const std::uint8_t* systemBoardBytes) {
    AdapterDescriptionFile::RecordPositions positions;
    file.LocateRecords(slotIds, slotCount_, systemBoardId, positions);
    fileRead_ = 1;
    for (std::uint16_t j = 0; j < slotCount_; ++j) {
        AdapterRecord& rec = records_[j];
        const std::uint8_t* bytes = slotBytes + j * kOptionBytesPerEntry;
        if (slotIds[j] == kEmptySlotId) {
            // With presentMask_ 000F and maskA_ 0003, empty slot 1 has flags 3 and gets message
            // 1016, while empty slot 2 has flags 1 and gets 1037.
            rec.name =
                blankAndMessage((slotFlags(j) & kFlagA) ? kMsgEmptySlot : kMsgEmptySlotNoFlag);
        } else if (positions.slot[j] == AdapterDescriptionFile::kNoRecord) {
            rec.name = blankAndMessage(kMsgUndescribedAdapter);
        } else {
            AdapterDescription d;
            file.ReadRecord(positions.slot[j], bytes, kOptionBytesPerEntry,
                            AdapterDescriptionFile::RecordMode::Slot, d);
            takeDescription(rec, d);
            // The address comes after the description, because it needs the address type and is
            // appended behind the options just copied. Type 0 and types above kHighestType get no
            // entry.
            if (rec.addressType >= 1 && rec.addressType <= adapteraddress::kHighestType)
                addAddressEntry(rec, j);
        }
        // Done in all three cases, so an empty or undescribed slot still reports its raw ID and
        // bytes.
        rec.adapterId = slotIds[j];
        for (std::size_t b = 0; b < kOptionBytesPerEntry; ++b) rec.optionBytes[b] = bytes[b];
    }

    systemBoardPresent_ = 0;
    // A board whose ID has no record in the file stays unreported, unlike such a slot, which gets
    // a message as its name.
    if (systemBoardId != 0x0000 && systemBoardId != kEmptySlotId &&
        positions.systemBoard != AdapterDescriptionFile::kNoRecord) {
        AdapterRecord& board = records_[slotCount_];
        AdapterDescription d;
        file.ReadRecord(positions.systemBoard, systemBoardBytes,
                        AdapterDescriptionFile::kSystemBoardOptionBytes,
                        AdapterDescriptionFile::RecordMode::SystemBoard, d);
        takeDescription(board, d);
        board.adapterId = systemBoardId;
        // All 32 bytes go into evaluating the options, but a record has room for four, so only
        // those of the first entry are kept.
        for (std::size_t b = 0; b < kOptionBytesPerEntry; ++b)
            board.optionBytes[b] = systemBoardBytes[b];
        systemBoardPresent_ = 1;
    }
}

// The slot flags play no part in the choice here: every empty slot gets message 1016. The system
// board is not reported, as its description could only come from the file.
void AdapterInfoGatherer::describeWithoutFile(const std::uint16_t* slotIds,
                                              const std::uint8_t* slotBytes) {
    fileRead_ = 0;
    systemBoardPresent_ = 0;
    for (std::uint16_t j = 0; j < slotCount_; ++j) {
        AdapterRecord& rec = records_[j];
        rec.name =
            blankAndMessage(slotIds[j] == kEmptySlotId ? kMsgEmptySlot : kMsgUndescribedAdapter);
        rec.adapterId = slotIds[j];
        for (std::size_t b = 0; b < kOptionBytesPerEntry; ++b)
            rec.optionBytes[b] = slotBytes[j * kOptionBytesPerEntry + b];
        rec.optionCount = 0;
    }
}

// Asks the platform library for the slot's address text and appends it as one more option. The
// slot goes out as a zero-based index, and the reply comes back in the request's own buffer. When
// the call fails the record stays as it was.
void AdapterInfoGatherer::addAddressEntry(AdapterRecord& rec, std::uint16_t slot) {
    // A record holds 18 entries; one that is full keeps its options and gets no address.
    if (rec.optionCount >= kMaxAdapterOptions) return;
    std::uint8_t request[kAdapterAddressSize] = {};
    le::put16(request, adapteraddress::kType, rec.addressType);
    le::put16(request, adapteraddress::kSlot, slot);
    std::uint16_t length = kAdapterAddressSize;
    if (!systemAPI.GetAdapterAddress(request, &length)) return;
    // The text ends at its NUL, or at the end of its 32 bytes when the library wrote none.
    char text[adapteraddress::kTextSize + 1] = {};
    std::memcpy(text, request + adapteraddress::kText, adapteraddress::kTextSize);
    // With 17 options the entry goes to index 17 and the count becomes 18, the limit.
    AdapterOption& entry = rec.options[rec.optionCount];
    entry.name = blankAndMessage(kMsgAddress);
    entry.setting = cutText(text);
    ++rec.optionCount;
}

std::int32_t AdapterInfoGatherer::FlagDMIUpdates(std::uint32_t groupId, std::uint32_t,
                                                 std::uint32_t* dmiFlags) {
    // The slot layout group is included because its gatherer reads the records held here.
    if (groupId == dmigroup::kAdapters || groupId == dmigroup::kSlotLayout || isDMIRefreshFlagged())
        *dmiFlags |= kDmiFlagAdapter;
    return 1;
}

std::int32_t AdapterInfoGatherer::DMIUpdate(std::uint32_t dmiFlags) {
    if (dmiFlags & kDmiFlagAdapter) Update();
    return 1;
}

// Sums the header and the stored record lengths, so the result holds only until the next update.
// On another bus it is 0, and FillDataBuf writes nothing.
std::uint32_t AdapterInfoGatherer::GetDataBufLen() {
    if (busKind_ != slotconfig::kOptionSelectBus) return 0;
    std::uint16_t length = adapterpacket::kHeaderSize;
    for (std::uint16_t i = 0; i < recordCount_ && i < records_.size(); ++i)
        length = static_cast<std::uint16_t>(length + records_[i].recordLength);
    return length;
}

// The buffer must have room for GetDataBufLen() bytes, taken from the same update. The records are
// packed one after another behind the header.
std::int32_t AdapterInfoGatherer::FillDataBuf(void* buffer) {
    if (busKind_ != slotconfig::kOptionSelectBus) return 1;
    using namespace adapterpacket;
    auto* out = static_cast<std::uint8_t*>(buffer);
    le::put32(out, kTotalLength, GetDataBufLen());
    le::put32(out, kPacketId, GetUniquePacketID());
    le::put32(out, kZero, 0);
    le::put16(out, kFileRead, static_cast<std::uint16_t>(fileRead_));
    le::put16(out, kSystemBoardPresent, static_cast<std::uint16_t>(systemBoardPresent_));
    le::put16(out, kSlotCount, slotCount_);
    le::put16(out, kWordE, wordE_);
    le::put16(out, kWordF, wordF_);
    le::put16(out, kBusKind, busKind_);
    le::put32(out, kFirstRecordOffset, kHeaderSize);
    le::put32(out, kRecordFixedSize, adapterrecord::kFixedSize);
    std::size_t at = kHeaderSize;
    for (std::uint16_t i = 0; i < recordCount_ && i < records_.size(); ++i) {
        records_[i].FillDataBuf(out + at);
        // The stored length equals the wireLength() bytes just written, as long as no text changes
        // after Update; a mismatch would make records overlap or leave gaps.
        at += records_[i].recordLength;
    }
    return 1;
}

std::int32_t AdapterInfoGatherer::FillDMIInfo(std::uint32_t groupId, std::uint32_t, std::uint32_t,
                                              DMIBagFile* bagFile) {
    BagFile* bag = bagFileOf(bagFile);
    if (haveData_ && (groupId == dmigroup::kAdapters || isDMIRefreshFlagged())) {
        // The system board record is not a slot and gets no row.
        const std::uint16_t slots = heldSlots();
        RemoveStaleRows(bag, dmigroup::kAdapters, 1, slots);
        for (std::uint16_t i = 0; i < slots; ++i) {
            const AdapterRecord& rec = records_[i];
            // Rows count from 1, so slot index 0 becomes row 1, and the slot attribute shows the
            // same number.
            const std::uint16_t rowNumber = static_cast<std::uint16_t>(i + 1);
            Str optionText;
            // Each option byte is held as a 16-bit word, which is why a width of four is asked
            // for. A blank follows each one, the last included.
            for (std::uint16_t b : rec.optionBytes) {
                optionText.append(HexStr(b, 4, '0'));
                optionText.append(" ");
            }
            DMIGroupRecord row(bag, dmigroup::kAdapters, rowNumber, kRowKeyMask, kDmiNeverExpires);
            row.SetIntegerAttribute(adapterattr::kRow, dmirecord::kTypeInteger, rowNumber);
            row.SetIntegerAttribute(adapterattr::kSlot, dmirecord::kTypeInteger, rowNumber);
            row.SetStringAttribute(adapterattr::kAdapterId, dmirecord::kTypeDisplayString,
                                   HexStr(rec.adapterId, 4, '0').text());
            row.SetStringAttribute(adapterattr::kOptionBytes, dmirecord::kTypeDisplayString,
                                   optionText.text());
            row.SetStringAttribute(adapterattr::kName, dmirecord::kTypeDisplayString,
                                   rec.name.text());
            row.RegisterRow();
        }
        return 1;
    }
    RemoveStaleRows(bag, dmigroup::kAdapters, 1, 1);
    DMIGroupRecord row(bag, dmigroup::kAdapters, 1, kRowKeyMask, kDmiNeverExpires);
    row.SetIntegerAttribute(adapterattr::kRow, dmirecord::kTypeInteger, 1);
    row.SetIntegerAttribute(adapterattr::kSlot, dmirecord::kTypeInteger,
                            0xFFFFFFFFu);  // -1: no data
    row.SetStringAttribute(adapterattr::kAdapterId, dmirecord::kTypeDisplayString, "");
    row.SetStringAttribute(adapterattr::kOptionBytes, dmirecord::kTypeDisplayString, "");
    row.SetStringAttribute(adapterattr::kName, dmirecord::kTypeDisplayString, "");
    row.RegisterRow();
    return 0;
}
