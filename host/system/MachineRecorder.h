// What an inventory of this machine reads from the system, taken as it is for a recording:
// on Linux each PCI function's configuration space from sysfs (as much as the kernel lets
// this user read: 256 bytes and more as root, 64 otherwise) and the firmware's SMBIOS table;
// on Windows the configuration manager's device nodes of the PCI enumerator with their
// parents, and the SMBIOS table from the 'RSMB' firmware table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "formats/cfgmgr/CfgmgrDevice.h"
#include "formats/pcidump/PciDump.h"
#include "formats/smbios/SmbiosRecording.h"

namespace host {

struct LiveMachine {
    std::string system;  // "Linux 6.1.0-18-amd64 x86_64", "Windows"

    // PCI configuration space (Linux).
    bool pciLooked = false;  // the system offers a listing to read
    std::string pciFrom;     // the place read
    std::string pciProblem;  // why nothing could be read, or empty
    // Each function's configuration bytes as read (a multiple of 16, at most 256).
    std::vector<PciDumpFunction> functions;
    std::size_t unreadableFunctions = 0;  // listed, but their configuration could not be read

    // The configuration manager's view (Windows).
    bool cfgmgrLooked = false;
    std::string cfgmgrFrom;
    std::string cfgmgrProblem;
    std::vector<CfgmgrDevice> nodes;

    // The SMBIOS table.
    std::string smbiosFrom;
    std::string smbiosProblem;
    std::vector<std::uint8_t> smbiosTable;
    smbios::SmbiosVersion smbiosVersion;
};

// Reads this machine; `sysRoot` stands for /sys (Linux), so that a test can give a tree of
// its own.
LiveMachine readLiveMachine(const std::string& sysRoot = "/sys");

}  // namespace host
