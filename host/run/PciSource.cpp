/*
 * Puts into words and JSON which source answered for the PCI data of a run. The source's kind
 * selects a short name for programs, a sentence for readers and whether the headers were emulated;
 * pciSourceToJson gathers all three into one object. An empty optional means that no provider was
 * bound, which is a different case from a provider that reports no source. For emulated headers
 * the object also carries the table of fields that such headers leave at 0 or fill only in part.
 */
#include "host/run/PciSource.h"

#include "platform/ProviderAbi.h"

namespace host {

std::string pciSourceName(const PciSource& source) {
    switch (source.kind) {
        case kRdxSourceNone:
            return "none";
        case kRdxSourceConfigSpace:
            return "config-space";
        case kRdxSourceMachineFile:
            return "machine-file";
        case kRdxSourcePciDump:
            return "pci-dump";
        case kRdxSourceCfgmgr:
            return "cfgmgr";
        case kRdxSourceCfgmgrRecorded:
            return "cfgmgr-recorded";
        // A kind outside the known list still gets a name here, while describePciSource gives its
        // number as well.
        default:
            return "unknown";
    }
}

// The provider as this system names it: on Windows the DLL and its device, elsewhere the
// shared library that stands for them.
#if defined(_WIN32)
constexpr const char* kProvider = "the KOVRDX provider";
#else
constexpr const char* kProvider = "the hardware-access provider libkovrdx.so";
#endif

std::string describePciSource(const std::optional<PciSource>& source) {
    // This must come before the switch, which reads through the optional. The wording depends on
    // the platform because a missing provider means different things: on Windows the library may
    // have opened the device itself, elsewhere no PCI was read.
    if (!source)
#if defined(_WIN32)
        return "not through a KOVRDX provider: the library opened the device \\\\.\\KOVRDX "
               "itself, or found neither the device nor a provider";
#else
        return "none: the library had no hardware-access device open (libkovrdx.so was not "
               "found, or could not open its device), so no PCI was read";
#endif
    switch (source->kind) {
        case kRdxSourceNone:
            return std::string("none: ") + kProvider + " has no device open";
        case kRdxSourceConfigSpace:
            return std::string("the machine's own PCI configuration space, through ") + kProvider;
        case kRdxSourceMachineFile:
            return "the machine file " + source->file;
        case kRdxSourcePciDump:
            return "the PCI configuration dump " + source->file;
        case kRdxSourceCfgmgr:
            return "emulated configuration headers, built from what this system's configuration "
                   "manager tells of its PCI functions (KOVRDX.DLL: there is no driver)";
        case kRdxSourceCfgmgrRecorded:
            return "emulated configuration headers, built from the configuration-manager "
                   "recording " +
                   source->file;
        default:
            return std::string("a source ") + kProvider + " calls " + std::to_string(source->kind);
    }
}

// Both the live and the recorded view of the configuration manager count, since the recorded
// headers are built the same way from a file.
bool isEmulated(const PciSource& source) {
    return source.kind == kRdxSourceCfgmgr || source.kind == kRdxSourceCfgmgrRecorded;
}

const std::vector<std::pair<std::string, std::string>>& emulatedFieldsNotGiven() {
    // Built once and kept for the life of the program, so the returned reference stays valid for
    // callers.
    static const std::vector<std::pair<std::string, std::string>> fields = {
        {"status", "always 0"},
        {"cacheLineSize", "always 0"},
        {"latencyTimer", "always 0"},
        {"bist", "always 0"},
        {"romBaseLow", "always 0"},
        {"interruptPin", "always 0"},
        {"minGrant", "always 0"},
        {"maxLatency", "always 0"},
        {"command", "only the I/O and memory space bits, from the allocated resources"},
        {"headerType", "only the layout (0, 1 bridge, 2 CardBus) and the multi-function bit"},
        {"interruptLine", "0 where no interrupt below 256 is allocated (message-signalled ones)"},
        {"subClass", "0 where the class code gives only the base class"},
        {"progIf", "0 where the class code names no programming interface"},
    };
    return fields;
}

nlohmann::json pciSourceToJson(const std::optional<PciSource>& source) {
    nlohmann::json j;
    // "device" stands for the empty optional and never comes from pciSourceName, so readers can
    // tell it from "none", a provider without an open device.
    j["kind"] = source ? pciSourceName(*source) : "device";
    j["description"] = describePciSource(source);
    // The key is present in either case: null when there is no source or the source names no file.
    j["file"] = source && !source->file.empty() ? nlohmann::json(source->file) : nullptr;
    bool emulated = source && isEmulated(*source);
    j["emulated"] = emulated;
    // Set to an empty object first, so that a source with real headers gives {} here and not a
    // missing key.
    j["notGiven"] = nlohmann::json::object();
    if (emulated)
        for (const auto& [field, instead] : emulatedFieldsNotGiven())
            j["notGiven"][field] = instead;
    return j;
}

}  // namespace host
