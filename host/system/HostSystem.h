// What the host needs from the operating system, kept in one place: loading a run-time
// library by path, the environment, the registry (or the .reg file that stands for it),
// the system directory and the folder of the host program itself.
#pragma once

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
// ("KOVMSG32.DLL") can be loaded from where the library would find it: by a full path in
// `libraryDir` (the library's own folder), then in the system's library folders (Windows:
// the system directory; POSIX: the fixed folders of platform/LibraryFolders.h, the name
// becoming "libkovmsg32.so"). Never the current directory or a search path.
bool companionLoadable(const std::string& windowsName, const std::string& libraryDir);

// Asks the platform library's IsWinNT (found as above), as the library does on Windows.
// `available` is false when that library or its entry point cannot be found, and always on
// other systems, where the library loads no platform library; the answer is then "not NT".
bool platformIsWinNT(const std::string& libraryDir, bool& available);

}  // namespace host
