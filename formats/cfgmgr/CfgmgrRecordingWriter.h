// The text of a configuration-manager recording (docs/cfgmgr-recording.md) of device nodes:
// what `--record` writes on Windows and what the recording reader reads back to the same
// nodes. Every property a node has is written, the link properties and the parent included.
#pragma once

#include <string>
#include <vector>

#include "formats/cfgmgr/CfgmgrDevice.h"

namespace cfgmgr {

// A value that holds a line break has it written as a blank (a recording's value is one
// line); blanks around a value are not kept by the reader.
std::string cfgmgrRecordingText(const std::vector<CfgmgrDevice>& nodes);

}  // namespace cfgmgr
