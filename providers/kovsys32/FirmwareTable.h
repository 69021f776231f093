// The SMBIOS structure table of the machine the provider runs on: on Linux the kernel's copy
// in /sys/firmware/dmi/tables/DMI, on Windows the 'RSMB' firmware table. Empty when the
// system offers none or it cannot be read.
#pragma once

#include <cstdint>
#include <vector>

std::vector<std::uint8_t> smbiosStructureTable();
