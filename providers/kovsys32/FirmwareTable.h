// The SMBIOS structure table of the machine the provider runs on: on Linux the kernel's copy
// in /sys/firmware/dmi/tables/DMI, on Windows the 'RSMB' firmware table. Empty when the
// system offers none, it cannot be read, or it is longer than kMaxSmbiosTableSize.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// SMBIOS tables are a few kilobytes; 1 MiB bounds what is read.
inline constexpr std::size_t kMaxSmbiosTableSize = 1u << 20;

std::vector<std::uint8_t> smbiosStructureTable();
