// The outcomes of reading a string value under HKEY_LOCAL_MACHINE (or from the .reg file
// that stands for the registry): shared by the library's platform layer and the host, which
// reads the same value the same way.
#pragma once

namespace platform {

// Unusable: the value is there but cannot be taken whole — it does not fit the reader's
// buffer with its terminating NUL, or it holds a NUL before its end. Such a value is never
// cut to what fits nor taken for a missing one: either would name another place.
enum class RegistryStatus { KeyMissing, ValueMissing, Found, Unusable };

}  // namespace platform
