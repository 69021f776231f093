// The gatherer "EISAInfo": the configuration record of every EISA slot, read through the
// hardware-access driver, handed out as the "EISAInfo" packet and as rows of DMI group 37
// with descriptions from eisacfg.dat and the manufacturers' names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "framework/Gatherer.h"
#include "gatherers/eisa/EisaConfigFile.h"
#include "gatherers/eisa/EisaResourceRow.h"
#include "gatherers/eisa/EisaSlotRecord.h"

inline constexpr const char* kEisaGathererName = "EISAInfo";
inline constexpr std::uint32_t kEisaPacketId = 0x10203054;
inline constexpr std::uint16_t kEisaDmiGroup = 37;

inline constexpr std::uint32_t kEisaSlotsScanned = 64;
// The packet has room for 15 slot records; further slots with records are not stored.
inline constexpr std::size_t kEisaMaxSlotRecords = 15;
inline constexpr std::size_t kEisaSlotZeroRows = 40;
inline constexpr std::size_t kEisaSlotBlocks = 30;
inline constexpr std::uint16_t kEisaRowsPerBlock = 16;

// "EISAInfo" packet layout.
namespace eisapacket {
inline constexpr std::size_t kLength = 0;
inline constexpr std::size_t kPacketId = 4;
inline constexpr std::size_t kVersion = 8;
inline constexpr std::size_t kSlotCount = 12;
inline constexpr std::size_t kTotalFunctions = 16;
inline constexpr std::size_t kHeaderSizeField = 20;
inline constexpr std::size_t kSlotRecordSizeField = 24;
inline constexpr std::size_t kSlotTableEndField = 28;
inline constexpr std::size_t kConstant261Field = 32;
inline constexpr std::size_t kSlotTable = 36;
inline constexpr std::size_t kSlotTableSize = kEisaMaxSlotRecords * kEisaSlotRecordSize;
inline constexpr std::size_t kReserved = kSlotTable + kSlotTableSize;  // 306
inline constexpr std::size_t kReservedSize = 16;
inline constexpr std::size_t kSlotZeroRowsOffset = 322;
inline constexpr std::size_t kSlotZeroRowCount = 326;
inline constexpr std::size_t kSlotBlocksOffset = 328;
inline constexpr std::size_t kRowsPerBlock = 332;
inline constexpr std::size_t kBlockCount = 334;
inline constexpr std::size_t kHeaderSize = 336;
inline constexpr std::uint32_t kVersionValue = 1;
inline constexpr std::uint32_t kConstant261 = 261;
}  // namespace eisapacket

class EISAInfoGatherer : public Gatherer {
  public:
    EISAInfoGatherer();
    ~EISAInfoGatherer();

    std::int32_t Update() override;
    std::int32_t FlagDMIUpdates(std::uint32_t groupId, std::uint32_t hostArg,
                                std::uint32_t* dmiFlags) override;
    std::int32_t DMIUpdate(std::uint32_t dmiFlags) override;
    std::uint32_t GetDataBufLen() override;
    std::int32_t FillDataBuf(void* buffer) override;
    std::int32_t FillDMIInfo(std::uint32_t groupId, std::uint32_t hostArg1, std::uint32_t hostArg2,
                             DMIBagFile* bagFile) override;
    using Gatherer::FillDataBuf;
    using Gatherer::GetDataBufLen;
    using Gatherer::Update;

    // For the detailed layout gatherer.
    std::int32_t isPresent() const { return eisaPresent_; }
    std::uint32_t slotCount() const { return static_cast<std::uint32_t>(slots_.size()); }
    // 0xFFFF for an index without a slot record.
    std::uint16_t slotNumber(std::uint16_t index) const;
    // "" for an index without a description.
    const char* slotDescription(std::uint16_t index) const;

  private:
    // Reads one slot; false when the scan is to end (the slot-0 query failed).
    bool scanSlot(std::uint16_t slot);
    void lookUpManufacturers();
    void writeSlotRows(DMIBagFile* bagFile) const;
    void writePlaceholderRow(DMIBagFile* bagFile) const;

    std::uint32_t totalFunctions_ = 0;
    std::vector<EisaSlotRecord> slots_;
    std::int32_t eisaPresent_ = 0;
    std::vector<EisaResourceRow> slotZeroRows_;
    std::uint16_t slotZeroRowCount_ = 0;
    // kEisaSlotBlocks blocks of kEisaRowsPerBlock rows, one after another.
    std::vector<EisaResourceRow> blockRows_;
    std::uint16_t rowsPerBlock_ = kEisaRowsPerBlock;
    std::uint16_t blockCount_ = 0;
    std::vector<EisaDescription> descriptions_;
};
