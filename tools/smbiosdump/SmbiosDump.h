// The file dmidecode --dump-bin writes: the 64-bit (SMBIOS 3) entry point at offset 0, its
// table address set to 32 and its checksum made anew, zeros up to offset 32, then the
// structure table.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace smbiosdump {

inline constexpr std::size_t kTableOffset = 32;
inline constexpr std::size_t kEntryPointLength = 0x18;

std::vector<std::uint8_t> dumpFile(const std::vector<std::uint8_t>& table);

// The machine file's systemInformation.smbiosTable (a hex string or an array of them);
// false with a one-line reason in `error` when the file holds none or it is not hex.
bool machineFileTable(const std::string& json, std::vector<std::uint8_t>& table,
                      std::string& error);

}  // namespace smbiosdump
