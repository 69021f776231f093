// The data files the gatherers read from the current directory (adapter.dat, eisacfg.dat):
// only a regular file no larger than its limit is opened. Anything else (a FIFO that would
// block the open, a device, an endless or oversized file) counts as a missing file.
#pragma once

#include <cstdint>

namespace datafile {

inline constexpr std::uintmax_t kMaxAdapterFileSize = 1u << 20;  // adapter.dat: 1 MiB
inline constexpr std::uintmax_t kMaxEisaConfigSize = 4u << 20;   // eisacfg.dat: 4 MiB

// True when `path` names a regular file (links followed: the file is only read) of at most
// `limit` bytes.
bool usable(const char* path, std::uintmax_t limit);

}  // namespace datafile
