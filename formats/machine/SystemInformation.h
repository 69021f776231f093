// What the system-information library answers, block by block, as the bytes it hands out
// (contracts/SystemInformationBlocks.h).
// An absent block makes its call fail. Built from the `systemInformation` member of a machine
// file, or by the live source from the firmware's tables.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "contracts/SystemInformationBlocks.h"
#include "formats/machine/JsonFields.h"
#include "formats/machine/PhysicalSlotBlock.h"

namespace machine {

struct AdapterAddress {
    std::uint16_t slot = 0;
    std::uint16_t type = 0;
    std::string address;
};

struct SystemInformation {
    std::int32_t init = 1;
    std::optional<Bytes> slotConfiguration;  // 20 bytes
    std::optional<Bytes> posConfiguration;   // its own length
    std::vector<AdapterAddress> adapterAddresses;
    std::optional<Bytes> physicalSlots;        // its own length
    std::optional<Bytes> systemConfiguration;  // 96 bytes

    // The entries and the layout the physical slot block was built from, when it was given
    // as fields (not raw), so that the block can be built again from resolved entries.
    std::optional<std::vector<PhysicalSlot>> slotEntries;
    PhysicalSlotLayout slotLayout;
    // The firmware's SMBIOS structure table (`smbiosTable`), when the machine gives one: the
    // source of the slot block and the slot count where those are not given themselves.
    std::optional<Bytes> smbiosTable;
};

// Reads the `systemInformation` member (`key` names it in errors).
SystemInformation parseSystemInformation(const Json& value, const std::string& key);

}  // namespace machine
