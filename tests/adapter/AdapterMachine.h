// A simulated option-select machine for the adapter tests: a scratch folder that is the
// current directory (where adapter.dat and the bag live), a machine file written into it and
// named by KOV_MACHINE, a call trace, and the built library loaded last, so that its
// providers answer from that file. Everything is undone in reverse order when it goes.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/adapter/AdapterBag.h"
#include "tests/support/LoadedLibrary.h"
#include "tests/support/TestEnvironment.h"

namespace adaptertest {

using nlohmann::json;

// The slot configuration block of a machine file.
struct SlotConfiguration {
    std::uint16_t slotCount = 0;
    std::uint16_t presentMask = 0;
    std::uint16_t maskA = 0;
    std::uint16_t maskC = 0;
    std::uint16_t maskD = 0;
    std::uint16_t wordE = 0;
    std::uint16_t wordF = 0;
    std::uint16_t busKind = 1;
    json toJson() const;
};

// One 6-byte entry of the option-select block.
json posEntry(std::uint16_t adapterId, std::array<int, 4> optionBytes = {0, 0, 0, 0});

// A machine with the slot configuration and, unless `pos` is null, the option-select block
// {"slots": [...], "systemBoard": [...]}; `addresses` is the adapterAddresses array.
json machineFile(const SlotConfiguration& slots, const json& pos,
                 const json& addresses = json::array());

// " " and the message: how the gatherer names what it makes up.
std::string blankAnd(std::uint32_t id);

class AdapterMachine {
  public:
    // `adapterDat` is written as adapter.dat unless it is null.
    explicit AdapterMachine(const json& machine, const char* adapterDat = nullptr);

    bool ok() const { return library_->ok(); }
    std::string error() const { return library_->error(); }
    const testsupport::Exports& vuzi() const { return library_->vuzi(); }
    const testsupport::ScratchDir& scratch() const { return scratch_; }
    // The index of "AdapterData", found by name as a host finds it.
    std::uint32_t index() const { return index_; }

    std::int32_t update() const { return vuzi().Update(index_, nullptr, 0); }
    // The data buffer, filled into room with a guard area behind the length; fails the test
    // when the gatherer wrote past the length it gave.
    std::vector<std::uint8_t> packet() const;
    // The packet as the host's decoder reads it.
    json decoded() const;
    std::int32_t fillDmi(std::uint32_t groupId) const;
    // The rows of group 35 as they are in the bag now.
    BagGroupRows group35() const;
    std::vector<std::string> trace() const;
    // Lines of the trace that begin with `call`.
    std::vector<std::string> traceOf(const std::string& call) const;

    // Replaces the machine file and has the already loaded system-information library read
    // it again (its SINF_Init chooses the source), so that a later update meets another
    // machine without the library being loaded afresh.
    void switchMachine(const json& machine);

  private:
    testsupport::ScratchDir scratch_;
    testsupport::ScopedEnv machineEnv_;
    testsupport::ScopedEnv traceEnv_;
    testsupport::ScopedEnv registryEnv_;
    std::string bagPath_;
    std::unique_ptr<testsupport::LoadedLibrary> library_;
    std::uint32_t index_ = 0xFFFF;
};

}  // namespace adaptertest
