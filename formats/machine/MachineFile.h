// Loading a machine file for one provider. Each provider reads only its own component; a file
// that cannot be read, is not JSON or breaks the contract in that component is reported on
// standard error (the file and the key) and the component counts as absent.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "formats/machine/HardwareAccess.h"
#include "formats/machine/SystemInformation.h"

namespace machine {

// The variable that names the machine file.
inline constexpr const char* kMachineVariable = "KOV_MACHINE";

// The largest machine file read, 16 MiB; a larger one (or an endless source such as
// /dev/zero) is refused like a file that cannot be read.
inline constexpr std::size_t kMaxMachineFileSize = 16u * 1024u * 1024u;

// The top level of a machine file: only "description" (a text), "systemInformation" and
// "hardwareAccess"; throws MachineFileError naming any other key.
void checkTopLevel(const Json& root);

// `provider` prefixes the messages ("KOVSYS32", "KOVRDX").
std::optional<SystemInformation> loadSystemInformation(const std::string& path,
                                                       const char* provider);
// `quiet`: a file or component that cannot be read is not reported (its own provider does).
std::optional<HardwareAccess> loadHardwareAccess(const std::string& path, const char* provider,
                                                 bool quiet = false);

// The same, with `given` telling whether the file speaks for the component: false only when
// it was read and lacks the member, so that another source may stand in. A file that cannot
// be read or parsed counts as given (and its component as absent).
std::optional<SystemInformation> loadSystemInformationSection(const std::string& path,
                                                              const char* provider, bool& given);
std::optional<HardwareAccess> loadHardwareAccessSection(const std::string& path,
                                                        const char* provider, bool& given);

}  // namespace machine
