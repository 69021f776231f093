// The system information of the machine the provider runs on. Its firmware's slot table
// gives the physical slot block and the number of slots; there is no option-select bus to
// ask, so those calls fail. Without an SMBIOS slot table there is no slot block either.
// Where the PCI topology can be seen, a slot address that names the slot's own port is
// resolved to the card behind it (SlotResolution.h).
#pragma once

#include <cstdint>
#include <vector>

#include "formats/machine/SystemInformation.h"
#include "providers/machine/PciTopology.h"

// From an SMBIOS structure table (what the live source reads, or a test's own bytes), the
// slot addresses resolved through `topology` when there is one.
machine::SystemInformation systemInformationFromSmbios(
    const std::vector<std::uint8_t>& table, const machine::PciTopology* topology = nullptr);

// A machine file's system information made whole: a slot block from its SMBIOS table where
// it gives no block of its own (and the slot count with it), and the entries of a block
// given as fields resolved through `topology`. A raw block is left as it is.
void completeSystemInformation(machine::SystemInformation& info,
                               const machine::PciTopology* topology);

machine::SystemInformation liveSystemInformation();
