#include "providers/kovsys32/LiveSystemInformation.h"

#include "base/ByteOrder.h"
#include "providers/kovsys32/FirmwareTable.h"
#if defined(_WIN32)
#include "formats/cfgmgr/LiveCfgmgr.h"
#include "providers/kovsys32/CfgmgrPciTopology.h"
#endif
#include "formats/machine/PhysicalSlotBlock.h"
#include "providers/kovsys32/SmbiosSlotTable.h"
#include "providers/kovsys32/SysfsPciTopology.h"
#include "providers/machine/SlotResolution.h"

namespace {

// The slot entries of an SMBIOS table, resolved where the firmware gives a whole address in
// the first segment (the entry keeps the device; the function decides which port it is, and
// whether the address names anything at all).
std::vector<machine::PhysicalSlot> slotsOf(const std::vector<std::uint8_t>& table,
                                           const machine::PciTopology* topology) {
    std::vector<machine::PhysicalSlot> slots;
    for (const smbios::SystemSlot& s :
         smbios::systemSlots(table.data(), table.size(), kMaxPhysicalSlots)) {
        machine::PhysicalSlot slot = physicalSlotOf(s);
        if (topology && slot.deviceMask &&
            !machine::dropAbsentFunction(slot, s.function(), *topology))
            machine::resolveSlotPort(slot, s.function(), *topology);
        slots.push_back(slot);
    }
    return slots;
}

}  // namespace

machine::SystemInformation systemInformationFromSmbios(const std::vector<std::uint8_t>& table,
                                                       const machine::PciTopology* topology) {
    machine::SystemInformation info;
    std::vector<machine::PhysicalSlot> slots = slotsOf(table, topology);
    if (slots.empty()) return info;
    machine::PhysicalSlotLayout layout;
    layout.count = static_cast<std::uint16_t>(slots.size());
    info.physicalSlots = machine::buildPhysicalSlotBlock(slots, layout);
    machine::Bytes config(kSystemConfigurationSize, 0);
    le::put16(config.data(), systemconfig::kSlotCount, layout.count);
    info.systemConfiguration = std::move(config);
    return info;
}

void completeSystemInformation(machine::SystemInformation& info,
                               const machine::PciTopology* topology) {
    if (info.slotEntries && topology) {
        bool changed = false;
        // An entry given as fields has no function number: function 0 of its device.
        for (machine::PhysicalSlot& slot : *info.slotEntries)
            changed |= machine::resolveSlotPort(slot, 0, *topology);
        if (changed)
            info.physicalSlots =
                machine::buildPhysicalSlotBlock(*info.slotEntries, info.slotLayout);
    }
    if (info.smbiosTable && !info.physicalSlots) {
        machine::SystemInformation fromTable =
            systemInformationFromSmbios(*info.smbiosTable, topology);
        info.physicalSlots = std::move(fromTable.physicalSlots);
        if (!info.systemConfiguration)
            info.systemConfiguration = std::move(fromTable.systemConfiguration);
    }
}

machine::SystemInformation liveSystemInformation() {
#if defined(_WIN32)
    // The bus behind a port from the configuration manager's device tree.
    CfgmgrPciTopology topology(cfgmgr::liveDevices());
    return systemInformationFromSmbios(smbiosStructureTable(), &topology);
#else
    SysfsPciTopology topology;
    return systemInformationFromSmbios(smbiosStructureTable(), &topology);
#endif
}
