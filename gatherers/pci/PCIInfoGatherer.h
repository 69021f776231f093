// The gatherer "PCIInfo": the functions on PCI buses 0 to 4, read through the hardware-access
// driver, handed out as the 2750-byte "PCIInfo" packet, as rows of DMI group 36, and through
// accessors that the detailed layout gatherer uses to describe what sits in PCI slots.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "contracts/DmiGroups.h"
#include "contracts/PciInfoPacket.h"
#include "contracts/PhysicalSlotEntry.h"
#include "framework/Gatherer.h"
#include "framework/Str.h"
#include "gatherers/pci/PciBusBlock.h"
#include "gatherers/pci/PciDeviceRecord.h"

class BagFile;

class PCIInfoGatherer : public Gatherer {
  public:
    static constexpr std::int16_t kBusCount = pcipacket::kBusCount;  // buses 0 to 4

    PCIInfoGatherer();
    ~PCIInfoGatherer();

    std::int32_t Update() override;
    std::int32_t FlagDMIUpdates(std::uint32_t groupId, std::uint32_t hostArg,
                                std::uint32_t* dmiFlags) override;
    std::int32_t DMIUpdate(std::uint32_t dmiFlags) override;
    std::uint32_t GetDataBufLen() override;
    std::int32_t FillDataBuf(void* buffer) override;
    std::int32_t FillDMIInfo(std::uint32_t groupId, std::uint32_t hostArg1, std::uint32_t hostArg2,
                             DMIBagFile* bagFile) override;
    // The base class's selector overloads stay visible beside the overrides.
    using Gatherer::FillDataBuf;
    using Gatherer::GetDataBufLen;
    using Gatherer::Update;

    // For the detailed layout gatherer. Every accessor is safe for any arguments: a bus
    // outside 0 to 4, or an index at or past the bus's device count, gives 0 or no text.
    std::int32_t isPresent() const { return pciPresent_; }
    std::uint16_t deviceCount(std::int16_t bus) const;
    // 1 shifted left by the record's device number (modulo 32), to test against a slot's
    // device mask.
    std::uint32_t deviceBit(std::int16_t bus, std::uint16_t index) const;
    // The vendor's name and a space when the vendor table knows the vendor, then the class
    // text when the class table has one.
    Str describeDevice(std::int16_t bus, std::uint16_t index) const;

  private:
    static Str describe(const PciDeviceRecord& record);
    bool scanBus(std::uint16_t bus);
    void copyPhysicalSlots();
    const PciDeviceRecord* heldRecord(std::int16_t bus, std::uint16_t index) const;
    static void writeDeviceRow(BagFile* bag, std::uint16_t row, const PciBusBlock& block,
                               const PciDeviceRecord& record);
    static void writePlaceholderRow(BagFile* bag);

    std::int32_t pciPresent_ = 0;
    std::uint16_t lastBus_ = 0;
    PciBusBlock buses_[kBusCount];
    std::vector<PhysicalSlotEntry> slotEntries_;  // kept; no output uses it
};
