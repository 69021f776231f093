// KOVRDX: the user-space stand-in for the device \\.\KOVRDX. Opening chooses the source (the
// machine file that KOV_MACHINE names, or the machine's own PCI configuration space) and, like
// a device opened without sharing, refuses a second open while the first is open. Every
// call is written to the call trace.
#include <cctype>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/ByteOrder.h"
#include "platform/ProviderAbi.h"
#include "providers/machine/PciDump.h"
#include "providers/kovrdx/RdxDevice.h"
#include "providers/kovrdx/SysfsPciSource.h"
#include "providers/machine/CallTrace.h"
#include "providers/machine/MachineFile.h"
#include "providers/machine/ProviderEnvironment.h"

namespace {

constexpr const char* kDeviceName = "\\\\.\\KOVRDX";
constexpr std::intptr_t kFailed = -1;

std::mutex lock;
std::unique_ptr<QuerySource> source;  // non-null while open
std::intptr_t openHandle = 0;
std::intptr_t lastHandle = 0;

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

// The machine file's `hardwareAccess` wins where it gives a part (the device's availability,
// its PCI space, its EISA slots); a recorded `lspci -x` text stands in for the PCI space it
// does not give. A named source that is unusable counts as absent.
std::unique_ptr<QuerySource> openSource(std::string& described) {
    std::optional<std::string> path = machine::environmentValue(machine::kMachineVariable);
    std::optional<std::string> dump = machine::environmentValue(kPciDumpVariable);
    if (!path && !dump) {
        described = "live";
        return std::make_unique<SysfsPciSource>();
    }
    std::optional<machine::HardwareAccess> hw;
    bool given = false;
    if (path) hw = machine::loadHardwareAccessSection(*path, "KOVRDX", given);
    if (given && !hw) return nullptr;
    if (!given) hw.emplace();
    if (!hw->available) return nullptr;
    described = path && given ? *path : std::string();
    if (dump && !hw->pci) {
        described += (described.empty() ? "" : "+") + *dump;
        hw->pci = loadPciDump(*dump, "KOVRDX");
        if (!hw->pci && !given) return nullptr;
    }
    if (described.empty()) return nullptr;  // a machine file without the part, and no dump
    return std::make_unique<SimulatedSource>(std::move(*hw));
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) std::intptr_t KovRdxOpen(const char* deviceName) {
    // No exception leaves an entry point: one (out of memory while a machine file is read,
    // say) answers as the entry point's failure.
    try {
        std::lock_guard<std::mutex> guard(lock);
        std::string described = "none";
        std::intptr_t result = kFailed;
        if (isDeviceName(deviceName) && !source) {
            source = openSource(described);
            if (source) result = openHandle = ++lastHandle;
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

__attribute__((visibility("default"))) int KovRdxDeviceIoControl(
    std::intptr_t handle, std::uint32_t code, const void* input, std::uint32_t inputLength,
    void* output, std::uint32_t outputLength, std::uint32_t* returned) try {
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

__attribute__((visibility("default"))) int KovRdxClose(std::intptr_t handle) try {
    std::lock_guard<std::mutex> guard(lock);
    bool ok = source && handle == openHandle;
    if (ok) {
        source.reset();
        openHandle = 0;
    }
    machine::trace("CLOSE handle=" + std::to_string(handle) + " result=" + (ok ? "1" : "0"));
    return ok ? 1 : 0;
} catch (...) {
    return 0;
}
}

// The entry points must keep the types the library looks them up with.
static_assert(std::is_same_v<decltype(&KovRdxOpen), KovRdxOpenFn>);
static_assert(std::is_same_v<decltype(&KovRdxDeviceIoControl), KovRdxDeviceIoControlFn>);
static_assert(std::is_same_v<decltype(&KovRdxClose), KovRdxCloseFn>);
