// A simulated machine for the layout tests: a scratch folder that is the current directory
// (where the bag and eisacfg.dat live), the machine file written into it and named by
// KOV_MACHINE, and the built library loaded afterwards, so that its providers answer from that
// file. Everything is undone in reverse order when the object goes.
#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/LoadedLibrary.h"
#include "tests/support/TestEnvironment.h"

namespace layouttest {

class LayoutMachine {
  public:
    explicit LayoutMachine(
        const nlohmann::json& machine,
        const std::string& libraryPath = testsupport::LoadedLibrary::defaultPath());

    bool ok() const { return library_->ok(); }
    std::string error() const { return library_->error(); }
    const testsupport::Exports& vuzi() const { return library_->vuzi(); }
    const testsupport::ScratchDir& scratch() const { return scratch_; }

    // The registry index of the gatherer with this name, found as a host finds it; -1 if none.
    std::int32_t index(const char* name) const;
    std::uint32_t layout() const { return static_cast<std::uint32_t>(index("DetailedLayoutInfo")); }

    // GetDataBufLen and FillDataBuf of a gatherer, into a buffer with a guard area behind
    // the length; `guardIntact` tells whether the gatherer wrote past its own length.
    std::vector<std::uint8_t> packet(std::uint32_t gatherer, bool* guardIntact = nullptr) const;

    // Where the library keeps the bag while no registry names a directory for it.
    const std::string& bagPath() const { return bagPath_; }

  private:
    testsupport::ScratchDir scratch_;
    std::string machinePath_;
    testsupport::ScopedEnv machineEnv_;
    testsupport::ScopedEnv registryEnv_;
    std::string bagPath_;
    std::unique_ptr<testsupport::LoadedLibrary> library_;
};

// Hex pairs separated by blanks, as machine files take raw blocks.
std::string hexOf(const std::vector<std::uint8_t>& bytes);

}  // namespace layouttest
