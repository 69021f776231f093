// KOVRDX: the user-space stand-in for the device \\.\KOVRDX (libkovrdx.so; KOVRDX.DLL where
// Windows has no driver). Opening chooses the source: the machine file that KOV_MACHINE
// names, the `lspci -x` text that KOV_PCI_DUMP names and the configuration-manager recording
// that KOV_CFGMGR names, in that order for the PCI space; else the machine itself (Linux: its
// PCI configuration space; Windows: the configuration manager's view of it, as emulated
// headers). Like a device opened without sharing, it refuses a second open while the first
// is open. Every call is written to the call trace.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/ByteOrder.h"
#include "formats/cfgmgr/CfgmgrRecording.h"
#include "platform/ProviderAbi.h"
#include "providers/kovrdx/CfgmgrPciSource.h"
#include "providers/kovrdx/RdxDevice.h"
#if defined(_WIN32)
#include "formats/cfgmgr/LiveCfgmgr.h"
#else
#include "providers/kovrdx/SysfsPciSource.h"
#endif
#include "formats/machine/MachineFile.h"
#include "formats/pcidump/PciDump.h"
#include "providers/machine/CallTrace.h"
#include "providers/machine/ProviderEnvironment.h"

// The Windows module exports by its module-definition file.
#if defined(_WIN32)
#define KOVRDX_EXPORT
#else
#define KOVRDX_EXPORT __attribute__((visibility("default")))
#endif

namespace {

constexpr const char* kDeviceName = "\\\\.\\KOVRDX";
constexpr std::intptr_t kFailed = -1;

std::mutex lock;
std::unique_ptr<QuerySource> source;  // non-null while open
std::intptr_t openHandle = 0;
std::intptr_t lastHandle = 0;
std::uint32_t sourceKind = kRdxSourceNone;  // of the open device
std::string sourceFile;

// Device names compare without regard to case, as Windows compares them.
bool isDeviceName(const char* name) {
    if (!name) return false;
    std::string a(name), b(kDeviceName);
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

std::unique_ptr<QuerySource> liveSource(std::string& described) {
#if defined(_WIN32)
    described = "cfgmgr:live";
    sourceKind = kRdxSourceCfgmgr;
    return std::make_unique<CfgmgrPciSource>(cfgmgr::liveDevices());
#else
    described = "live";
    sourceKind = kRdxSourceConfigSpace;
    return std::make_unique<SysfsPciSource>();
#endif
}

// The machine file's `hardwareAccess` wins where it gives a part (the device's availability,
// its PCI space, its EISA slots); for the PCI space it does not give, a recorded `lspci -x`
// text stands in first, then a configuration-manager recording. The machine itself answers
// only when none of them is named. A named source that is unusable counts as absent.
std::unique_ptr<QuerySource> openSource(std::string& described) {
    sourceKind = kRdxSourceNone;
    sourceFile.clear();
    std::optional<std::string> path = machine::environmentValue(machine::kMachineVariable);
    std::optional<std::string> dump = machine::environmentValue(kPciDumpVariable);
    std::optional<std::string> recorded = machine::environmentValue(cfgmgr::kRecordingVariable);
    if (!path && !dump && !recorded) return liveSource(described);
    std::optional<machine::HardwareAccess> hw;
    bool given = false;
    if (path) hw = machine::loadHardwareAccessSection(*path, "KOVRDX", given);
    if (given && !hw) return nullptr;
    if (!given) hw.emplace();
    if (!hw->available) return nullptr;
    described = given ? *path : std::string();
    if (given) {
        sourceKind = kRdxSourceMachineFile;
        sourceFile = *path;
    }
    auto join = [&described](const std::string& more) {
        described += (described.empty() ? "" : "+") + more;
    };
    if (dump && !hw->pci) {
        join(*dump);
        hw->pci = loadPciDump(*dump, "KOVRDX");
        if (hw->pci) {
            sourceKind = kRdxSourcePciDump;
            sourceFile = *dump;
        }
    }
    if (recorded && !hw->pci) {
        join("cfgmgr:" + *recorded);
        std::optional<std::vector<CfgmgrDevice>> nodes = cfgmgr::loadRecording(*recorded, "KOVRDX");
        if (nodes) {
            sourceKind = kRdxSourceCfgmgrRecorded;
            sourceFile = *recorded;
            // Without a machine file's EISA slots the recording is the whole device.
            if (!given) return std::make_unique<CfgmgrPciSource>(*nodes);
            hw->pci = CfgmgrPciSource(*nodes).space();
        }
    }
    // Nothing usable: a machine file without the part, and no usable dump or recording.
    if (!given && !hw->pci) return nullptr;
    return std::make_unique<SimulatedSource>(std::move(*hw));
}

}  // namespace

extern "C" {

KOVRDX_EXPORT std::intptr_t KovRdxOpen(const char* deviceName) {
    // No exception leaves an entry point: one (out of memory while a machine file is read,
    // say) answers as the entry point's failure.
    try {
        std::lock_guard<std::mutex> guard(lock);
        std::string described = "none";
        std::intptr_t result = kFailed;
        if (isDeviceName(deviceName) && !source) {
            source = openSource(described);
            if (source) {
                result = openHandle = ++lastHandle;
            } else {
                sourceKind = kRdxSourceNone;
                sourceFile.clear();
            }
        } else if (source) {
            described = "busy";
        }
        machine::trace(std::string("OPEN name=") + (deviceName ? deviceName : "null") +
                       " source=" + described + " result=" + std::to_string(result));
        return result;
    } catch (...) {
        return kFailed;
    }
}

KOVRDX_EXPORT int KovRdxDeviceIoControl(std::intptr_t handle, std::uint32_t code, const void* input,
                                        std::uint32_t inputLength, void* output,
                                        std::uint32_t outputLength, std::uint32_t* returned) try {
    std::lock_guard<std::mutex> guard(lock);
    std::uint32_t done = 0;
    bool ok = source && handle == openHandle &&
              answerQuery(*source, code, input, inputLength, output, outputLength, done);
    if (returned) *returned = done;
    // A scan makes hundreds of these calls: the line is made only for a trace.
    if (!machine::tracing()) return ok ? 1 : 0;
    std::string line = "IOCTL handle=" + std::to_string(handle) + " code=" + machine::hex(code);
    if (input && inputLength >= kQueryRequestSize)
        line += " kind=" + std::to_string(le::get32(input, queryrequest::kKind)) +
                " bus=" + std::to_string(le::get32(input, queryrequest::kBus)) +
                " slot=" + machine::hex(le::get32(input, queryrequest::kSlot));
    line += " output=" + std::to_string(outputLength) + " result=" + (ok ? "1" : "0") +
            " returned=" + std::to_string(done);
    machine::trace(line);
    return ok ? 1 : 0;
} catch (...) {
    return 0;
}

KOVRDX_EXPORT int KovRdxClose(std::intptr_t handle) try {
    std::lock_guard<std::mutex> guard(lock);
    bool ok = source && handle == openHandle;
    if (ok) {
        source.reset();
        openHandle = 0;
        sourceKind = kRdxSourceNone;
        sourceFile.clear();
    }
    machine::trace("CLOSE handle=" + std::to_string(handle) + " result=" + (ok ? "1" : "0"));
    return ok ? 1 : 0;
} catch (...) {
    return 0;
}

KOVRDX_EXPORT std::uint32_t KovRdxSource(char* detail, std::uint32_t size) try {
    std::lock_guard<std::mutex> guard(lock);
    if (detail && size) {
        std::size_t n = std::min<std::size_t>(sourceFile.size(), size - 1);
        sourceFile.copy(detail, n);
        detail[n] = '\0';
    }
    return sourceKind;
} catch (...) {
    return kRdxSourceNone;
}
}

// The entry points must keep the types the library looks them up with.
static_assert(std::is_same_v<decltype(&KovRdxOpen), KovRdxOpenFn>);
static_assert(std::is_same_v<decltype(&KovRdxDeviceIoControl), KovRdxDeviceIoControlFn>);
static_assert(std::is_same_v<decltype(&KovRdxClose), KovRdxCloseFn>);
static_assert(std::is_same_v<decltype(&KovRdxSource), KovRdxSourceFn>);
