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

// A machine file read and parsed once, for a provider that reads more than one component
// from it: the document, or why there is none (the key "(file)" or "(top level)", or the
// top-level key the contract does not know, and the reason). Nothing is reported here.
struct MachineDocument {
    std::optional<JsonDocument> document;
    std::string key;
    std::string reason;
};
MachineDocument readMachineDocument(const std::string& path);

// A component of `file`, with `given` and the reports of the section loaders above (a file
// without a document reports why, and counts as given).
std::optional<SystemInformation> systemInformationOf(const MachineDocument& file,
                                                     const std::string& path, const char* provider,
                                                     bool& given);
std::optional<HardwareAccess> hardwareAccessOf(const MachineDocument& file, const std::string& path,
                                               const char* provider, bool& given);

// What this module has read since it was loaded: the machine files parsed as JSON (those
// that could be read at all) and the components read from them. Tests count them to see
// that a reader parses a file once and reads only the components it answers from.
struct MachineFileReads {
    std::size_t documents = 0;
    std::size_t systemInformation = 0;
    std::size_t hardwareAccess = 0;
};
const MachineFileReads& machineFileReads();

}  // namespace machine
