// One run of the host over the library: load it, drive its gatherers (plainly or for one
// DMI group), collect their data buffers, have them write the bag, and report.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

namespace host {

// Exit statuses of the host program.
inline constexpr int kExitOk = 0;
inline constexpr int kExitCannotRun = 1;  // the library, a file or a folder is not usable
inline constexpr int kExitBadArguments = 2;
inline constexpr int kExitGaveUp = 3;     // a start or an update gave up
inline constexpr int kExitBagFaults = 4;  // "bag dump"/"bag check": not a sound bag
inline constexpr int kExitRowsLost = 5;   // DMI rows did not reach the bag

// The exit statuses as the help text and the README give them.
inline constexpr const char* kExitStatusHelp =
    "Exit status: 0 done (every group written is in the bag as this run found it); 1 the "
    "library, a file or a folder cannot be used (a bad machine file, a data buffer that "
    "cannot be saved); 2 bad arguments; 3 a gatherer gave up starting or updating; 4 the "
    "file given to \"bag dump\" or \"bag check\" is not a sound bag; 5 DMI rows did not "
    "reach the bag (the message names the bag and why). The library itself ends the "
    "process with 99 when it cannot load its message-text library.";

// The environment variables the host and the providers read, as the help text gives them.
inline constexpr const char* kEnvironmentHelp =
    "Environment: DOVOZIR_REGISTRY the registry file that stands for the Windows registry "
    "(default /etc/dovozir/registry.reg); KOV_MACHINE a machine file (what --machine sets); "
    "KOV_PCI_DUMP a recorded `lspci -x` text (what --pci-dump sets); KOV_SMBIOS a "
    "`dmidecode --dump-bin` file (what --smbios sets); KOV_CFGMGR a configuration-manager "
    "recording (what --cfgmgr sets); KOV_TRACE a file to which every provider call appends "
    "one line. A file named only by a KOV_ variable makes the inventory one of that file, "
    "not of this machine.";

struct RunOptions {
    std::string library;                 // absolute path of the library file
    std::optional<std::uint32_t> group;  // a DMI-driven request for this group
    bool json = false;
    bool verbose = false;        // the report shows the library's calls and the packets' raw fields
    bool noBag = false;          // the fills go into a private bag, removed when the run ends
    std::string savePacketsDir;  // absolute, or empty
    std::string machineFile;     // absolute, or empty (then KOV_MACHINE may name one)
    std::string pciDump;         // absolute, or empty: an `lspci -x` text for KOVRDX
    std::string smbiosDump;      // absolute, or empty: a `dmidecode --dump-bin` file for KOVSYS32
    std::string cfgmgrRecording;  // absolute, or empty: a configuration-manager recording
    std::string dataDir;          // absolute, or empty
    std::string pciIds;           // absolute, or empty: the system's pci.ids
    std::string pnpIds;           // absolute, or empty: the system's pnp.ids
    std::string prometheusFile;   // absolute, or empty: the metrics of the run go there
    std::string htmlFile;         // absolute, or empty: the page of the run goes there
    // Runs even when the library cannot bind its system-information library or hardware-access
    // provider (it then writes empty rows over the bag's); otherwise such a run is refused.
    bool allowMissingProviders = false;
};

int runHost(const RunOptions& options, std::ostream& out, std::ostream& err);

}  // namespace host
