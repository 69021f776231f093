// What the host needs from the operating system, kept in one place: loading a run-time
// library by path, the environment, the registry (or the .reg file that stands for it),
// the system directory and the folder of the host program itself.
#pragma once

#include <cstdint>
#include <string>

#include "host/system/HostModule.h"
#include "platform/RegistryStatus.h"

namespace host {

// Sets a variable in the process environment. On Windows both the process block (what other
// modules read with GetEnvironmentVariable) and the C runtime's copy (getenv) are set.
void setEnvironment(const std::string& name, const std::string& value);

// The folder that holds the running host program.
std::string programDirectory();

// The platform's own file name of the library ("dovozir.dll" / "libdovozir.so").
std::string defaultLibraryFileName();

// The path separator the library uses when it joins a folder and a file name.
char pathSeparator();

// Reads a string value under HKEY_LOCAL_MACHINE\<subKey>: the real registry on Windows, on
// other systems the .reg file that DOVOZIR_REGISTRY names (default /etc/dovozir/registry.reg).
// `where` receives a readable description of the place looked in.
platform::RegistryStatus readMachineString(const std::string& subKey, const std::string& valueName,
                                           std::string& value, std::string& where);

// The system directory (the POSIX stand-in is /etc/dovozir); empty when it cannot be read.
std::string systemDirectory();

// Whether a companion library that the library loads by its Windows file name
// ("KOVMSG32.DLL") can be loaded from where the library would find it. On POSIX systems
// the name becomes "libkovmsg32.so", looked for first in `libraryDir` (the library's own
// run path) and then by the loader's search; on Windows the normal search of LoadLibraryA,
// which is the same for the library and for its host program.
bool companionLoadable(const std::string& windowsName, const std::string& libraryDir);

// Asks the platform library's IsWinNT (found as above), as the library does. `available` is
// false when that library or its entry point cannot be found; the answer is then "not NT".
bool platformIsWinNT(const std::string& libraryDir, bool& available);

// Asks the hardware-access provider that the loaded library bound (KOVRDX.DLL or
// libkovrdx.so, already in the process; it is not loaded for this) which source answers its
// device. False when no such provider is in the process.
bool hardwareAccessSource(const std::string& libraryDir, std::uint32_t& kind, std::string& file);

}  // namespace host
