#include "providers/kovsys32/LiveSystemInformation.h"

#include "base/ByteOrder.h"
#include "providers/kovsys32/FirmwareTable.h"
#include "providers/kovsys32/SmbiosSlotTable.h"
#include "providers/machine/PhysicalSlotBlock.h"

machine::SystemInformation systemInformationFromSmbios(const std::vector<std::uint8_t>& table) {
    machine::SystemInformation info;
    std::vector<machine::PhysicalSlot> slots = smbiosSystemSlots(table.data(), table.size());
    if (slots.empty()) return info;
    machine::PhysicalSlotLayout layout;
    layout.count = static_cast<std::uint16_t>(slots.size());
    info.physicalSlots = machine::buildPhysicalSlotBlock(slots, layout);
    machine::Bytes config(machine::kSystemConfigurationSize, 0);
    le::put16(config.data(), machine::kSystemConfigurationSlotCount, layout.count);
    info.systemConfiguration = std::move(config);
    return info;
}

machine::SystemInformation liveSystemInformation() {
    return systemInformationFromSmbios(smbiosStructureTable());
}
