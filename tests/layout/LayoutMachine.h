// A simulated machine for the layout tests (tests/support/SimulatedMachine.h), without a call
// trace; the bag and eisacfg.dat live in its scratch folder.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/SimulatedMachine.h"

namespace layouttest {

class LayoutMachine {
  public:
    explicit LayoutMachine(
        const nlohmann::json& machine,
        const std::string& libraryPath = testsupport::LoadedLibrary::defaultPath());

    bool ok() const { return machine_.ok(); }
    std::string error() const { return machine_.error(); }
    const testsupport::Exports& vuzi() const { return machine_.vuzi(); }
    const testsupport::ScratchDir& scratch() const { return machine_.scratch(); }

    // The registry index of the gatherer with this name, found as a host finds it; -1 if none.
    std::int32_t index(const char* name) const { return machine_.indexOf(name); }
    std::uint32_t layout() const { return static_cast<std::uint32_t>(index("DetailedLayoutInfo")); }

    // GetDataBufLen and FillDataBuf of a gatherer, into a buffer with a guard area behind
    // the length; `guardIntact` tells whether the gatherer wrote past its own length.
    std::vector<std::uint8_t> packet(std::uint32_t gatherer, bool* guardIntact = nullptr) const;

    // Where the library keeps the bag while no registry names a directory for it.
    const std::string& bagPath() const { return machine_.bagPath(); }

  private:
    testsupport::SimulatedMachine machine_;
};

// Hex pairs separated by blanks, as machine files take raw blocks.
std::string hexOf(const std::vector<std::uint8_t>& bytes);

}  // namespace layouttest
