// A recorded property set of the configuration manager: the device nodes of the PCI
// enumerator with the properties that the emulated headers are made from, so that a machine's
// PCI functions can be inventoried without that machine. The format is described in
// docs/cfgmgr-recording.md:
//
//   dovozir configuration-manager recording 1
//   [PCI\VEN_8086&DEV_1E31&SUBSYS_844D1043&REV_04\3&11583659&0&A0]
//   HardwareID=PCI\VEN_8086&DEV_1E31&SUBSYS_844D1043&REV_04
//   CompatibleID=PCI\VEN_8086&DEV_1E31&CC_0C0330
//   BusNumber=0
//   Address=0x00140000
//   IRQ=16
//   Memory=0xF7F00000-0xF7F0FFFF
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "formats/cfgmgr/CfgmgrDevice.h"

namespace cfgmgr {

// The variable that names a recording.
inline constexpr const char* kRecordingVariable = "KOV_CFGMGR";
inline constexpr const char* kRecordingSignature = "dovozir configuration-manager recording 1";

struct RecordingError {
    std::size_t line = 0;  // 0: the file as a whole
    std::string what;
};

// The device nodes of a recording's text, in their order; null with `error` set when the text
// breaks the format.
std::optional<std::vector<CfgmgrDevice>> parseRecording(const std::string& text,
                                                        RecordingError& error);

// The largest recording read, 16 MiB (a machine's few hundred device nodes take some 100 KB).
inline constexpr std::uint64_t kMaxRecordingSize = 16u << 20;

// The most device nodes a recording may hold: the functions one PCI segment can have. Each
// node costs some 200 bytes however short its line, so without this a 16 MiB file of "[A]"
// lines would take forty times its size.
inline constexpr std::size_t kMaxRecordingNodes = 65536;

// Reads and parses the file (a regular file of at most kMaxRecordingSize bytes); null with
// `error` set (the words that follow the file's name: "does not exist", "line 3: ...") when
// it cannot be read or breaks the format.
std::optional<std::vector<CfgmgrDevice>> readRecording(const std::string& path, std::string& error);

// Reads and parses the file (a regular file of at most kMaxRecordingSize bytes); a file that
// cannot be read or breaks the format is reported on
// standard error ("<provider>: configuration-manager recording <path>: line N: ...").
std::optional<std::vector<CfgmgrDevice>> loadRecording(const std::string& path,
                                                       const char* provider);

}  // namespace cfgmgr
