// The gatherer "DetailedLayoutInfo": the machine's physical slot table, read from the
// system-information library, handed out as the "DetailedLayoutInfo" packet and as DMI groups
// 7 (the number of slots) and 19 (one row per slot, its contents described by whichever of the
// other three gatherers knows the slot's bus).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "contracts/DetailedLayoutPacket.h"
#include "contracts/DmiGroups.h"
#include "contracts/PhysicalSlotEntry.h"
#include "framework/Gatherer.h"

class AdapterInfoGatherer;
class BagFile;
class EISAInfoGatherer;
class PCIInfoGatherer;

inline constexpr const char* kLayoutGathererName = "DetailedLayoutInfo";

class DetailLayoutInfoGatherer : public Gatherer {
  public:
    DetailLayoutInfoGatherer();
    ~DetailLayoutInfoGatherer();

    using Gatherer::FillDataBuf;
    using Gatherer::GetDataBufLen;

    std::int32_t Init() override;
    std::int32_t FlagDMIInits(std::uint32_t groupId, std::uint32_t hostArg,
                              std::uint32_t* dmiFlags) override;
    std::int32_t DMIInit(std::uint32_t dmiFlags) override;
    std::uint32_t GetDataBufLen() override;
    std::int32_t FillDataBuf(void* buffer) override;
    std::int32_t FillDMIInfo(std::uint32_t groupId, std::uint32_t hostArg1, std::uint32_t hostArg2,
                             DMIBagFile* bagFile) override;

  private:
    // The other gatherers as found by name for one fill; null when the registry lacks one.
    struct Peers {
        const AdapterInfoGatherer* adapter = nullptr;
        const PCIInfoGatherer* pci = nullptr;
        const EISAInfoGatherer* eisa = nullptr;
    };
    static Peers findPeers();

    // The number of group 19 rows the fill writes: the table's, the listed adapter slots', or 1.
    std::uint32_t layoutRowCount(const Peers& peers) const;
    void writeSlotCountRow(BagFile* bag) const;
    static void writeTableRow(BagFile* bag, std::uint16_t row, const PhysicalSlotEntry& entry,
                              const Peers& peers);
    static void writeAdapterRows(BagFile* bag, const AdapterInfoGatherer& adapter);
    static void writePlaceholderRow(BagFile* bag);

    std::uint16_t slotCount() const { return static_cast<std::uint16_t>(slotTable_.size()); }

    std::uint16_t wordH_ = 0;
    // Present from the first block that has a first-entry offset, even when it has no entries.
    bool tablePresent_ = false;
    std::vector<PhysicalSlotEntry> slotTable_;
};
