// Checking a whole machine file before anything answers from it: the file is read with a
// limit on its size, parsed, and both components are read as the providers read them. A
// program that is about to hand the file to the providers (the host) refuses a bad one with
// the problem this check names.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "formats/machine/HardwareAccess.h"
#include "formats/machine/SystemInformation.h"

namespace machine {

struct MachineFileCheck {
    bool ok = false;
    // When not ok: the key that breaks the contract ("(file)" for the file itself,
    // "(top level)" for the document) and why.
    std::string key;
    std::string reason;
    // When ok: the two components as the providers will answer from them.
    std::optional<SystemInformation> systemInformation;
    std::optional<HardwareAccess> hardwareAccess;
    // When ok: the file gives neither component, so the providers answer as if absent.
    bool describesNothing = false;
};

// Reads at most kMaxMachineFileSize bytes of a regular file into `bytes`; false and the
// reason otherwise (a folder, a device, a file too large, a file that cannot be read).
bool readMachineFile(const std::string& path, std::string& bytes, std::string& reason);

MachineFileCheck checkMachineFile(const std::string& path);

}  // namespace machine
