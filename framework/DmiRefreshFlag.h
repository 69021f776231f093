// The process-wide DMI refresh flag, and the DMI flag bits of the four gatherers.
#pragma once

#include <cstdint>

// 0 at load; VUZI_FlagDMIRefresh sets it to 1 and nothing clears it.
std::uint32_t isDMIRefreshFlagged();
void setDMIRefreshFlag();

inline constexpr std::uint32_t kDmiFlagAdapter = 0x2;
inline constexpr std::uint32_t kDmiFlagEisa = 0x4;
inline constexpr std::uint32_t kDmiFlagPci = 0x10;
inline constexpr std::uint32_t kDmiFlagLayout = 0x8000;
