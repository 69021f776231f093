// KOVRDX: the user-space stand-in for the device \\.\KOVRDX (libkovrdx.so; KOVRDX.DLL where
// Windows has no driver). Opening chooses the source: the machine file that KOV_MACHINE
// names, else the configuration-manager recording that KOV_CFGMGR names, else the machine
// itself (Linux: its PCI configuration space; Windows: the configuration manager's view of
// it, as emulated headers). Like a device opened without sharing, it refuses a second open
// while the first is open. Every call is written to the call trace.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/ByteOrder.h"
#include "platform/ProviderAbi.h"
#include "providers/kovrdx/CfgmgrPciSource.h"
#include "providers/kovrdx/CfgmgrRecording.h"
#include "providers/kovrdx/RdxDevice.h"
#if defined(_WIN32)
#include "providers/kovrdx/LiveCfgmgr.h"
#else
#include "providers/kovrdx/SysfsPciSource.h"
#endif
#include "providers/machine/CallTrace.h"
#include "providers/machine/MachineFile.h"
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

std::unique_ptr<QuerySource> machineSource(const std::string& path) {
    std::optional<machine::HardwareAccess> hw = machine::loadHardwareAccess(path, "KOVRDX");
    if (!hw || !hw->available) return nullptr;
    sourceKind = kRdxSourceMachineFile;
    sourceFile = path;
    return std::make_unique<SimulatedSource>(std::move(*hw));
}

std::unique_ptr<QuerySource> recordedCfgmgrSource(const std::string& path) {
    std::optional<std::vector<CfgmgrDevice>> nodes = cfgmgr::loadRecording(path, "KOVRDX");
    if (!nodes) return nullptr;
    sourceKind = kRdxSourceCfgmgrRecorded;
    sourceFile = path;
    return std::make_unique<CfgmgrPciSource>(*nodes);
}

std::unique_ptr<QuerySource> liveSource() {
#if defined(_WIN32)
    sourceKind = kRdxSourceCfgmgr;
    return std::make_unique<CfgmgrPciSource>(cfgmgr::liveDevices());
#else
    sourceKind = kRdxSourceConfigSpace;
    return std::make_unique<SysfsPciSource>();
#endif
}

std::unique_ptr<QuerySource> openSource(std::string& described) {
    sourceKind = kRdxSourceNone;
    sourceFile.clear();
    if (std::optional<std::string> path = machine::environmentValue(machine::kMachineVariable)) {
        described = *path;
        return machineSource(*path);
    }
    if (std::optional<std::string> path = machine::environmentValue(cfgmgr::kRecordingVariable)) {
        described = "cfgmgr:" + *path;
        return recordedCfgmgrSource(*path);
    }
#if defined(_WIN32)
    described = "cfgmgr:live";
#else
    described = "live";
#endif
    return liveSource();
}

}  // namespace

extern "C" {

KOVRDX_EXPORT std::intptr_t KovRdxOpen(const char* deviceName) {
    std::lock_guard<std::mutex> guard(lock);
    std::string described;
    std::intptr_t result = kFailed;
    if (isDeviceName(deviceName) && !source) {
        source = openSource(described);
        if (source) result = openHandle = ++lastHandle;
        if (!source) sourceKind = kRdxSourceNone;
    } else if (source) {
        described = "busy";
    }
    if (described.empty()) described = "none";
    machine::trace(std::string("OPEN name=") + (deviceName ? deviceName : "null") +
                   " source=" + described + " result=" + std::to_string(result));
    return result;
}

KOVRDX_EXPORT int KovRdxDeviceIoControl(std::intptr_t handle, std::uint32_t code, const void* input,
                                        std::uint32_t inputLength, void* output,
                                        std::uint32_t outputLength, std::uint32_t* returned) {
    std::lock_guard<std::mutex> guard(lock);
    std::uint32_t done = 0;
    bool ok = source && handle == openHandle &&
              answerQuery(*source, code, input, inputLength, output, outputLength, done);
    if (returned) *returned = done;
    std::string line = "IOCTL handle=" + std::to_string(handle) + " code=" + machine::hex(code);
    if (input && inputLength >= kQueryRequestSize)
        line += " kind=" + std::to_string(le::get32(input, queryrequest::kKind)) +
                " bus=" + std::to_string(le::get32(input, queryrequest::kBus)) +
                " slot=" + machine::hex(le::get32(input, queryrequest::kSlot));
    line += " output=" + std::to_string(outputLength) + " result=" + (ok ? "1" : "0") +
            " returned=" + std::to_string(done);
    machine::trace(line);
    return ok ? 1 : 0;
}

KOVRDX_EXPORT int KovRdxClose(std::intptr_t handle) {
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
}

KOVRDX_EXPORT std::uint32_t KovRdxSource(char* detail, std::uint32_t size) {
    std::lock_guard<std::mutex> guard(lock);
    if (detail && size) {
        std::size_t n = std::min<std::size_t>(sourceFile.size(), size - 1);
        sourceFile.copy(detail, n);
        detail[n] = '\0';
    }
    return sourceKind;
}
}

// The entry points must keep the types the library looks them up with.
static_assert(std::is_same_v<decltype(&KovRdxOpen), KovRdxOpenFn>);
static_assert(std::is_same_v<decltype(&KovRdxDeviceIoControl), KovRdxDeviceIoControlFn>);
static_assert(std::is_same_v<decltype(&KovRdxClose), KovRdxCloseFn>);
static_assert(std::is_same_v<decltype(&KovRdxSource), KovRdxSourceFn>);
