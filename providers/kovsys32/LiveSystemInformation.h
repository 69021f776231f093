// The system information of the machine the provider runs on. Its firmware's slot table
// gives the physical slot block and the number of slots; there is no option-select bus to
// ask, so those calls fail. Without an SMBIOS slot table there is no slot block either.
#pragma once

#include <cstdint>
#include <vector>

#include "providers/machine/SystemInformation.h"

// From an SMBIOS structure table (what the live source reads, or a test's own bytes).
machine::SystemInformation systemInformationFromSmbios(const std::vector<std::uint8_t>& table);

machine::SystemInformation liveSystemInformation();
