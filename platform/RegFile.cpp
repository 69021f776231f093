// TEMPORARY placeholder, replaced by the .reg reader.
#include "platform/RegFile.h"
namespace platform {
RegistryStatus readRegFileString(const char*, const char*, const char*, char*, std::uint32_t) {
    return RegistryStatus::KeyMissing;
}
}  // namespace platform
