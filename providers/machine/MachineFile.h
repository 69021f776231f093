// Loading a machine file for one provider. Each provider reads only its own component; a file
// that cannot be read, is not JSON or breaks the contract in that component is reported on
// standard error (the file and the key) and the component counts as absent.
#pragma once

#include <optional>
#include <string>

#include "providers/machine/HardwareAccess.h"
#include "providers/machine/SystemInformation.h"

namespace machine {

// The variable that names the machine file.
inline constexpr const char* kMachineVariable = "KOV_MACHINE";

// `provider` prefixes the messages ("KOVSYS32", "KOVRDX").
std::optional<SystemInformation> loadSystemInformation(const std::string& path,
                                                       const char* provider);
// `quiet`: a file or component that cannot be read is not reported (its own provider does).
std::optional<HardwareAccess> loadHardwareAccess(const std::string& path, const char* provider,
                                                 bool quiet = false);

}  // namespace machine
