// What the host needs from the operating system, kept in one place: loading a run-time
// library by path, the environment, the registry (or the .reg file that stands for it),
// the system directory and the folder of the host program itself.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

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
// `where` receives a readable description of the place looked in. The value comes whole,
// whatever its length and with any NUL bytes it holds (the data's own terminating NUL
// dropped), for the caller to judge as the library does; never Unusable.
platform::RegistryStatus readMachineString(const std::string& subKey, const std::string& valueName,
                                           std::string& value, std::string& where);

// The system directory (the POSIX stand-in is /etc/dovozir); empty when it cannot be read.
std::string systemDirectory();

// A companion library is one that the library loads by its Windows file name
// ("KOVMSG32.DLL"), found where the library would find it: by a full path in `libraryDir`
// (the library's own folder), then in the system's library folders (Windows: the system
// directory; POSIX: the fixed folders of platform/LibraryFolders.h, the name becoming
// "libkovmsg32.so"). Never the current directory or a search path.

// Why the library would not bind the companion `windowsName`, found as above: empty when it
// loads and has every entry point of `entryPoints`; otherwise why, as a clause ("it is not
// in /x or the system's library folders (...), or cannot be loaded there", "/x/libkovsys32.so
// lacks the entry point SINF_Init").
std::string companionBindProblem(const std::string& windowsName, const std::string& libraryDir,
                                 const std::vector<const char*>& entryPoints);

// A companion the host found as above and keeps loaded while this object lives: the
// library's own load of the same file then takes the module already in the process (one
// more reference), not a second load, mapping and initialisation of it. Held from the check
// until the library is unloaded.
class HeldCompanion {
  public:
    HeldCompanion() = default;
    ~HeldCompanion();
    HeldCompanion(HeldCompanion&& other) noexcept : module_(other.module_) {
        other.module_ = nullptr;
    }
    HeldCompanion& operator=(HeldCompanion&& other) noexcept;
    HeldCompanion(const HeldCompanion&) = delete;
    HeldCompanion& operator=(const HeldCompanion&) = delete;

    // Loads it; false when it cannot be loaded from where the library would find it.
    bool hold(const std::string& windowsName, const std::string& libraryDir);

  private:
    void* module_ = nullptr;
};

// The file the library loads for a companion's Windows name: the name itself on Windows,
// "libkovsys32.so" for "KOVSYS32.DLL" elsewhere.
std::string companionFileName(const std::string& windowsName);

// Whether the hardware-access device opens by its own name (Windows: a kernel driver's
// \\.\KOVRDX); then the library needs no provider library for it. Always false on other
// systems, where the device is the provider's.
bool hardwareAccessDeviceOpens();

// Asks the platform library's IsWinNT (found as above), as the library does on Windows.
// `available` is false when that library or its entry point cannot be found, and always on
// other systems, where the library loads no platform library; the answer is then "not NT".
bool platformIsWinNT(const std::string& libraryDir, bool& available);

// The configuration bytes of PCI functions, read through the hardware-access provider the
// library reads them through (KOVRDX, found as above), with the same sources: a machine
// file, a recorded dump or recording, or the machine itself. Opened after the library has
// closed the device. On Windows the device \\.\KOVRDX belongs to a kernel driver and is
// not asked: KOVRDX.DLL is, and only when it stood in for the device in the run.
class PciConfigReader {
  public:
    PciConfigReader() = default;
    ~PciConfigReader();
    PciConfigReader(const PciConfigReader&) = delete;
    PciConfigReader& operator=(const PciConfigReader&) = delete;

    // False, with `why` set, when the provider cannot be loaded or the device opened.
    // `providerAnswered`: the provider answered the library in the run (see
    // hardwareAccessSource); without it nothing is asked on Windows.
    bool open(const std::string& libraryDir, bool providerAnswered, std::string& why);
    // The bytes one function answers with (at most 256); empty when it is absent or the
    // query fails.
    std::vector<std::uint8_t> read(std::uint32_t bus, std::uint32_t device,
                                   std::uint32_t function) const;

  private:
    void* module_ = nullptr;
    void* control_ = nullptr;  // its KovRdxDeviceIoControl
    std::intptr_t handle_ = -1;
};

// Asks the hardware-access provider that the loaded library bound (KOVRDX.DLL or
// libkovrdx.so, already in the process; it is not loaded for this) which source answers its
// device. False when no such provider is in the process.
bool hardwareAccessSource(const std::string& libraryDir, std::uint32_t& kind, std::string& file);

}  // namespace host
