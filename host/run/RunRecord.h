// What one run of the host did, call by call: the gatherers it found, the start and update
// passes, the data buffers it collected and the DMI output it asked for. The text report and
// the JSON document are both made from this record.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/names/InventoryNames.h"
#include "host/run/PciBeyondFormat.h"
#include "host/run/PciSource.h"

namespace host {

struct GathererInfo {
    std::uint32_t index = 0;
    std::optional<std::string> name;  // VUZI_Name may return a null pointer
    std::uint32_t packetId = 0;

    std::string displayName() const { return name ? *name : "(no name)"; }
};

// One VUZI_FlagDMIInits or VUZI_FlagDMIUpdates call and what it did to the flags word.
struct FlagCall {
    std::uint32_t index = 0;
    std::int32_t result = 0;
    std::uint32_t flagsBefore = 0;
    std::uint32_t flagsAfter = 0;

    std::uint32_t bitsAdded() const { return flagsAfter & ~flagsBefore; }
};

struct PassCall {
    std::uint32_t index = 0;
    std::int32_t result = 0;
};

struct Pass {
    int number = 0;
    std::vector<PassCall> calls;
    int newlySucceeded = 0;
};

// A start or an update: optionally the flag calls that build the flags word, then passes of
// one function over the gatherers that have not yet succeeded.
struct Phase {
    std::string name;          // "start" or "update"
    std::string function;      // VUZI_Init, VUZI_DMIInit, VUZI_Update or VUZI_DMIUpdate
    std::string flagFunction;  // VUZI_FlagDMIInits / VUZI_FlagDMIUpdates, or empty
    std::vector<FlagCall> flagCalls;
    bool flagCallFailed = false;  // a flag call returned 0: the phase fails without passes
    std::uint32_t flags = 0;      // the accumulated flags word given to every pass call
    std::vector<Pass> passes;
    std::vector<std::uint32_t> succeeded;  // in index order
    std::vector<std::uint32_t> failed;     // gave up on these

    bool ok() const { return !flagCallFailed && failed.empty(); }
};

struct Packet {
    std::uint32_t index = 0;
    std::string gathererName;
    std::uint32_t gathererPacketId = 0;  // VUZI_GetUniquePacketID
    std::uint32_t length = 0;            // VUZI_GetDataBufLen
    bool filled = false;                 // VUZI_FillDataBuf was called
    std::string refused;                 // why the host did not fill a buffer of that length
    std::int32_t fillResult = 0;
    std::vector<std::uint8_t> bytes;  // the buffer as the gatherer left it (length bytes)
    bool overrun = false;             // the gatherer wrote past the length it asked for
    std::string savedTo;              // --save-packets
    std::string saveError;

    // The ID in the packet's own header (bytes 4 to 7), or the gatherer's when it is shorter.
    std::uint32_t packetId() const;
    // Mismatches between what the gatherer said and what its header holds.
    std::vector<std::string> problems() const;
};

struct DmiCall {
    std::uint32_t group = 0;
    std::uint32_t index = 0;
    std::int32_t result = 0;
};

// The description file adapter.dat as the host finds it in the current directory.
struct DescriptionFile {
    std::string path;
    std::string state;        // "read", "missing", "unreadable", "unparsable"
    std::string problem;      // why, for the last two
    std::size_t records = 0;  // eisacfg.dat: the product records before any problem
};

struct RunRecord {
    std::string library;
    std::string mode = "plain";  // "plain" or "group"
    std::uint32_t group = 0;     // the group asked for in a DMI-driven request
    std::string machineFile;
    std::string cfgmgrRecording;
    // The library was loaded and the run went through it (a refused run never loads it).
    bool libraryLoaded = false;
    // Which source answered the hardware-access device while the library was loaded; null
    // when no KOVRDX provider was in the process.
    std::optional<PciSource> pciSource;
    std::string machineFileSource;  // "--machine" or "KOV_MACHINE"; empty without a file
    DescriptionFile descriptionFile;
    DescriptionFile eisaConfigFile;  // eisacfg.dat, looked at beside adapter.dat
    std::string pciDump;
    std::string smbiosDump;
    names::InventoryNames names;  // from the naming databases, after the run
    // The PCI functions the host found itself, each held in the library's data or beyond
    // the format; null until they are looked for, after the library has run.
    std::optional<PciBeyond> pciFunctions;
    std::string dataDir;
    std::string workingDirectory;
    std::vector<GathererInfo> gatherers;
    std::optional<Phase> start;
    std::optional<Phase> update;
    std::vector<Packet> packets;
    std::vector<DmiCall> dmi;
    std::vector<std::string> notes;     // things a reader should know (no writer for a group, ...)
    std::vector<std::string> warnings;  // also said on standard error
    // Why the run did not do what was asked (the first reason is the one-line error).
    std::vector<std::string> errors;
    int exitStatus = 0;

    const GathererInfo* gatherer(std::uint32_t index) const;
    // The start and update passes succeeded (nothing gave up).
    bool ok() const;
};

}  // namespace host
