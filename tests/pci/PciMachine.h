// One run of the built library on a simulated machine (tests/support/SimulatedMachine.h)
// whose registry file names the scratch folder as DMIPATH, with "PCIInfo" found by name among
// the library's gatherers.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/pci/PciBag.h"
#include "tests/support/SimulatedMachine.h"

namespace pcitest {

inline constexpr std::size_t kPacketSize = 2750;
inline constexpr std::uint32_t kPciGroup = 36;

// A function of the machine file's "pci" section from its header fields.
nlohmann::json function(int bus, int device, int fn, std::uint16_t vendorId, std::uint16_t deviceId,
                        int baseClass, int subClass = 0, int progIf = 0, int revisionId = 0);

// A machine whose "pci" section holds `functions` (and `extra` keys merged into it).
nlohmann::json pciMachine(const nlohmann::json& functions,
                          const nlohmann::json& extra = nlohmann::json::object());

// One driver query read back from the call trace.
struct Probe {
    std::uint32_t bus;
    std::uint32_t device;
    std::uint32_t function;
    bool operator==(const Probe&) const = default;
};

class PciMachine {
  public:
    // With no machine (a null json) the providers answer from this machine's own hardware.
    explicit PciMachine(const nlohmann::json& machine);

    bool ok() const { return machine_.ok() && index_ >= 0; }
    std::string error() const;
    const testsupport::Exports& vuzi() const { return machine_.vuzi(); }
    std::uint32_t index() const { return static_cast<std::uint32_t>(index_); }
    // The index of another gatherer by name; -1 when none has it.
    int indexOf(const char* name) const { return machine_.indexOf(name); }

    std::int32_t update() { return vuzi().Update(index(), nullptr, 0); }
    // The buffer after FillDataBuf into 2750 bytes that held `fill`; `result` gets its result.
    std::vector<std::uint8_t> packet(std::uint8_t fill, std::int32_t* result = nullptr);
    nlohmann::json packetJson();
    std::int32_t fillDmi(std::uint32_t groupId) {
        return vuzi().FillDMIInfo(index(), groupId, 0, 0);
    }

    // Rows 0 to 100 of group 36 as stored in the bag; problems in decoding fail the test.
    std::map<std::uint16_t, DmiRow> pciRows() const;
    std::map<std::uint16_t, DmiRow> rows(std::uint16_t group) const;
    std::map<std::uint16_t, std::uint16_t> pciRowIndex() const;
    std::string bagPath() const { return machine_.bagPath(); }

    std::vector<Probe> probes() const;
    std::vector<std::string> traceLines() const { return machine_.trace(); }

  private:
    testsupport::SimulatedMachine machine_;
    int index_ = -1;
};

}  // namespace pcitest
