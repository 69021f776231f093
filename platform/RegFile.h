// Reader of Windows registry-export files (.reg, "Windows Registry Editor Version 5.00" or
// "REGEDIT4"), which stand for the registry on systems that have none. The same file can
// be imported into a Windows or Wine registry.
#pragma once

#include <cstdint>
#include <string>

#include "platform/Platform.h"

namespace platform {

// Looks up a string value ("name"="text") under the key `fullKey` (for example
// "HKEY_LOCAL_MACHINE\\SOFTWARE\\QXR\\PVL\\Parameters", compared without regard to case).
// Found: the unescaped text and its NUL are copied into `buffer` (`size` bytes). Unusable:
// the text and its NUL do not fit `size` bytes, or the text holds a NUL byte; nothing is
// copied. A missing or unreadable file counts as a missing key.
RegistryStatus readRegFileString(const char* path, const char* fullKey, const char* valueName,
                                 char* buffer, std::uint32_t size);

// The same lookup, the text given whole (any length, NUL bytes included) and Found whenever
// the value is there: for a reader that says what is wrong with a value the library refuses.
RegistryStatus readRegFileText(const char* path, const char* fullKey, const char* valueName,
                               std::string& text);

}  // namespace platform
