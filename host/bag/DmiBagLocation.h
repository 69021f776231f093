// Where the library puts the DMI bag file, found by the same rules as the library: the
// directory in the registry value DMIPATH; the bare file name (the current directory) when
// the key exists without the value; when the key is missing, the system directory on a
// Windows NT system (as the platform library's IsWinNT says) and the bare file name otherwise.
#pragma once

#include <cstddef>
#include <string>

#include "contracts/BagFileFormat.h"

namespace host {

inline constexpr const char* kBagRegistryKey = "SOFTWARE\\QXR\\PVL\\Parameters";
inline constexpr const char* kBagRegistryValue = "DMIPATH";

// The library's limits on the bag's place: DMIPATH is read into 256 bytes, its NUL
// included, and the joined path must fit 256 bytes with its NUL.
inline constexpr std::size_t kBagRegistryValueSize = 256;
inline constexpr std::size_t kBagPathSize = 256;

struct BagLocation {
    std::string path;          // as the library builds it
    std::string absolutePath;  // the same, resolved against the current directory
    std::string how;           // why this place, for the report
    // Not empty when the library refuses to place the bag at all (a DMIPATH longer than a
    // path may be, or holding a NUL): what is wrong, naming the value and its key. `path` is
    // then empty: the library writes no bag anywhere.
    std::string refused;
};

// `libraryDir` is where the library lies, so that its platform library is found as it
// would find it.
BagLocation locateBag(const std::string& libraryDir);

}  // namespace host
