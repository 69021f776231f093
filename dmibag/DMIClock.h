// The DMI clock: seconds from the local time, with years of 360 days counted from 1990.
#pragma once

#include <cstdint>
#include <ctime>

namespace dmiclock {

// (tm_year - 90) * 31,104,000 + tm_yday * 86,400 + tm_hour * 3,600 + tm_min * 60 + tm_sec,
// in unsigned 32-bit arithmetic.
std::uint32_t fromLocalTime(const std::tm& local);

// The DMI clock now (local time of the machine).
std::uint32_t now();

}  // namespace dmiclock
