// Reader of Windows registry-export files (.reg, "Windows Registry Editor Version 5.00" or
// "REGEDIT4"), which stand for the registry on systems that have none. The same file can
// be imported into a Windows or Wine registry.
#pragma once

#include <cstdint>

#include "platform/Platform.h"

namespace platform {

// Looks up a string value ("name"="text") under the key `fullKey` (for example
// "HKEY_LOCAL_MACHINE\\SOFTWARE\\QXR\\PVL\\Parameters", compared without regard to case).
// Found: the unescaped text is copied into `buffer`, at most `size` bytes. A missing or
// unreadable file counts as a missing key.
RegistryStatus readRegFileString(const char* path, const char* fullKey, const char* valueName,
                                 char* buffer, std::uint32_t size);

}  // namespace platform
