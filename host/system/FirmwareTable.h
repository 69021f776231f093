// The firmware's SMBIOS structure table of the machine the host runs on, as the
// system-information provider reads it: on Linux the kernel's copy in
// /sys/firmware/dmi/tables/DMI, on Windows the 'RSMB' firmware table. Empty when the system
// offers none or it cannot be read; `where` names the place looked in.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace host {

std::vector<std::uint8_t> liveSmbiosTable(std::string& where);

}  // namespace host
