// A recorded machine: a folder that holds what an inventory of a machine reads, in the formats
// the host already reads (formats/), and a manifest (manifest.json,
// formats/recording/RecordingManifest.h) that says what was recorded, when, from which
// system, and which sources could not be read.
//
//   pci.txt      the PCI configuration space as `lspci -xxx` prints it (Linux)
//   cfgmgr.txt   the configuration manager's device nodes, their tree and link properties
//                (Windows; docs/cfgmgr-recording.md); on Linux, a recording of no nodes
//                where no PCI function could be read
//   smbios.bin   the SMBIOS table as `dmidecode --dump-bin` writes it, its serial numbers,
//                asset tags and UUIDs blanked unless they were asked for
//
// `--record DIR` writes one; `--replay DIR` runs the inventory from one on either system, the
// files given to the providers as --pci-dump, --cfgmgr and --smbios give them.
#pragma once

#include <ostream>
#include <string>

#include "host/run/HostRun.h"

namespace host {

struct RecordRequest {
    std::string folder;    // absolute
    bool serials = false;  // keep the firmware's serial numbers, asset tags and UUIDs
    std::string sysRoot = "/sys";
};

// Records this machine into `request.folder`, which must not exist or be an empty folder.
// Lists what was written on `out`; a folder that cannot be used, or a file that cannot be
// written, is one line on `err` and exit status kExitCannotRun.
int recordMachine(const RecordRequest& request, std::ostream& out, std::ostream& err);

// Points `options` at the files of the recording in `folder` (absolute); false with one line
// on `err` when the folder holds no readable manifest of this format, or the manifest names a
// file that is not a plain file name in the folder.
bool replayRecording(const std::string& folder, RunOptions& options, std::ostream& err);

}  // namespace host
