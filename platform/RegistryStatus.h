// The three outcomes of reading a string value under HKEY_LOCAL_MACHINE (or from the .reg file
// that stands for the registry): shared by the library's platform layer and the host, which
// reads the same value the same way.
#pragma once

namespace platform {

enum class RegistryStatus { KeyMissing, ValueMissing, Found };

}  // namespace platform
