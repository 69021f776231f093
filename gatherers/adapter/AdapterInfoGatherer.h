// The gatherer "AdapterData": which adapter sits in each slot of the option-select bus, its
// option bytes and, through adapter.dat, its name and named settings; the same for the
// system board. Delivered as the "AdapterData" packet and as the rows of DMI group 35, and
// read slot by slot by the detailed layout gatherer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "contracts/AdapterDataPacket.h"
#include "contracts/DmiGroups.h"
#include "framework/Gatherer.h"
#include "gatherers/adapter/AdapterRecord.h"

class AdapterDescriptionFile;

class AdapterInfoGatherer : public Gatherer {
  public:
    AdapterInfoGatherer();

    std::int32_t Update() override;
    std::int32_t FlagDMIUpdates(std::uint32_t groupId, std::uint32_t hostArg,
                                std::uint32_t* dmiFlags) override;
    std::int32_t DMIUpdate(std::uint32_t dmiFlags) override;
    std::uint32_t GetDataBufLen() override;
    std::int32_t FillDataBuf(void* buffer) override;
    std::int32_t FillDMIInfo(std::uint32_t groupId, std::uint32_t hostArg1, std::uint32_t hostArg2,
                             DMIBagFile* bagFile) override;
    // The one virtual operation this class adds, after the fifteen of Gatherer.
    virtual ~AdapterInfoGatherer();

    // For the detailed layout gatherer.
    std::int32_t isPresent() const { return haveData_; }
    std::uint16_t slotCount() const { return slotCount_; }
    // From the current slot configuration words.
    std::uint16_t slotFlags(std::uint16_t slot) const;
    // The record of a slot; null when no record is held for it (the slot lies beyond the
    // slot count, or beyond the slots the records were last built for).
    const AdapterRecord* record(std::uint16_t slot) const;

  private:
    // The slots whose records are held and agree with the current slot count.
    std::uint16_t heldSlots() const;
    void describeFromFile(AdapterDescriptionFile& file, const std::uint16_t* slotIds,
                          const std::uint8_t* slotBytes, std::uint16_t systemBoardId,
                          const std::uint8_t* systemBoardBytes);
    void describeWithoutFile(const std::uint16_t* slotIds, const std::uint8_t* slotBytes);
    void addAddressEntry(AdapterRecord& record, std::uint16_t slot);

    std::int32_t haveData_ = 0;
    std::int32_t fileRead_ = 0;
    std::int32_t systemBoardPresent_ = 0;
    std::uint16_t slotCount_ = 0;
    std::uint16_t maskA_ = 0;
    std::uint16_t presentMask_ = 0;
    std::uint16_t maskC_ = 0;
    std::uint16_t maskD_ = 0;
    std::uint16_t wordE_ = 0;
    std::uint16_t wordF_ = 0;
    std::uint16_t busKind_ = 0;
    std::uint16_t recordCount_ = 0;
    // Slot count + 1 records of the last update that reached the bus, the system board last.
    std::vector<AdapterRecord> records_;
};
