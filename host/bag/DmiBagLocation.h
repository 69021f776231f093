// Where the library puts the DMI bag file, found by the same rules as the library: the
// directory in the registry value DMIPATH; the bare file name (the current directory) when
// the key exists without the value; when the key is missing, the system directory on a
// Windows NT system (as the platform library's IsWinNT says) and the bare file name otherwise.
#pragma once

#include <string>

#include "contracts/BagFileFormat.h"

namespace host {

inline constexpr const char* kBagRegistryKey = "SOFTWARE\\QXR\\PVL\\Parameters";
inline constexpr const char* kBagRegistryValue = "DMIPATH";

struct BagLocation {
    std::string path;          // as the library builds it
    std::string absolutePath;  // the same, resolved against the current directory
    std::string how;           // why this place, for the report
};

// `libraryDir` is where the library lies, so that its platform library is found as it
// would find it.
BagLocation locateBag(const std::string& libraryDir);

}  // namespace host
