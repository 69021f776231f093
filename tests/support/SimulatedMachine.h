// A simulated machine for the tests that drive the built library as a host does: a scratch
// folder that is the current directory, the machine file written into it and named by
// KOV_MACHINE, a call trace named by KOV_TRACE, the registry file named by DOVOZIR_REGISTRY,
// and the library loaded last, so that its providers answer from that file. Everything is
// undone in reverse order when the object goes.
#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/LoadedLibrary.h"
#include "tests/support/TestEnvironment.h"

namespace testsupport {

struct MachineSetup {
    // Where the library looks for its bag.
    enum class BagFolder {
        // No registry file: the bag is found as the library finds it without a DMIPATH (the
        // scratch folder on Linux, where the platform puts it otherwise under Wine).
        Unnamed,
        // A registry file whose DMIPATH names the scratch folder.
        Scratch,
    };
    BagFolder bagFolder = BagFolder::Unnamed;
    // Whether KOV_TRACE names a trace file in the scratch folder; without, it is set empty.
    bool trace = true;
    // Files (name, bytes) written into the scratch folder before the library is loaded.
    std::vector<std::pair<std::string, std::string>> files;
    std::string libraryPath = LoadedLibrary::defaultPath();

    MachineSetup& bagInScratch() {
        bagFolder = BagFolder::Scratch;
        return *this;
    }
    MachineSetup& withTrace(bool on) {
        trace = on;
        return *this;
    }
    MachineSetup& withFile(std::string name, std::string bytes) {
        files.emplace_back(std::move(name), std::move(bytes));
        return *this;
    }
    MachineSetup& withLibrary(std::string path) {
        libraryPath = std::move(path);
        return *this;
    }
};

// What FillDataBuf left in a buffer with a guard area behind the announced length.
struct GuardedPacket {
    std::vector<std::uint8_t> bytes;  // the announced length
    std::int32_t result = 0;          // FillDataBuf's result
    // The first guard byte the gatherer changed, as an offset into the buffer.
    std::optional<std::size_t> overwritten;
    bool guardIntact() const { return !overwritten; }
};

class SimulatedMachine {
  public:
    // With a null machine KOV_MACHINE is left unset, and the providers answer from this
    // machine's own hardware.
    explicit SimulatedMachine(const nlohmann::json& machine, MachineSetup setup = {});

    bool ok() const { return library_->ok(); }
    std::string error() const { return library_->error(); }
    const Exports& vuzi() const { return library_->vuzi(); }
    const ScratchDir& scratch() const { return scratch_; }

    // The registry index of the gatherer with this name, found as a host finds it; -1 if none.
    std::int32_t indexOf(const char* name) const;

    // GetDataBufLen and FillDataBuf of a gatherer, into a buffer with a guard area behind the
    // length.
    GuardedPacket guardedPacket(std::uint32_t gatherer) const;

    // Where the library keeps the bag (a bag found there before the library was loaded was
    // removed).
    const std::string& bagPath() const { return bagPath_; }
    std::string tracePath() const { return scratch_.file("trace.txt"); }
    std::vector<std::string> trace() const { return readLines(tracePath()); }

    // Writes the machine file again, for a provider to read afresh.
    void rewriteMachine(const nlohmann::json& machine) const;

  private:
    ScratchDir scratch_;
    std::optional<ScopedEnv> machineEnv_;
    std::optional<ScopedEnv> traceEnv_;
    std::optional<ScopedEnv> registryEnv_;
    std::optional<ScopedUnset> noMachine_;
    std::string bagPath_;
    std::unique_ptr<LoadedLibrary> library_;
};

}  // namespace testsupport
