// The gatherer "EISAInfo": the configuration record of every EISA slot, read through the
// hardware-access driver, handed out as the "EISAInfo" packet and as rows of DMI group 37
// with descriptions from eisacfg.dat and the manufacturers' names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "contracts/DmiGroups.h"
#include "contracts/EisaInfoPacket.h"
#include "framework/Gatherer.h"
#include "gatherers/eisa/EisaConfigFile.h"
#include "gatherers/eisa/EisaResourceRow.h"
#include "gatherers/eisa/EisaSlotRecord.h"

inline constexpr const char* kEisaGathererName = "EISAInfo";

inline constexpr std::uint32_t kEisaSlotsScanned = 64;
// The packet has room for 15 slot records; further slots with records are not stored.
inline constexpr std::size_t kEisaMaxSlotRecords = eisapacket::kMaxSlotRecords;
inline constexpr std::size_t kEisaSlotZeroRows = eisapacket::kMaxSlotZeroRows;
inline constexpr std::size_t kEisaSlotBlocks = eisapacket::kMaxBlocks;
inline constexpr std::uint16_t kEisaRowsPerBlock = eisapacket::kRowsPerBlockValue;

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
