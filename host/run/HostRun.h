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
inline constexpr int kExitBagFaults = 4;  // "bag check" found faults

struct RunOptions {
    std::string library;                 // absolute path of the library file
    std::optional<std::uint32_t> group;  // a DMI-driven request for this group
    bool json = false;
    std::string savePacketsDir;   // absolute, or empty
    std::string machineFile;      // absolute, or empty
    std::string cfgmgrRecording;  // absolute, or empty
    std::string dataDir;          // absolute, or empty
    std::string prometheusFile;   // absolute, or empty: the metrics of the run go there
};

int runHost(const RunOptions& options, std::ostream& out, std::ostream& err);

}  // namespace host
