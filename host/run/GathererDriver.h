// Drives the gatherers through the exports in the calling order the library expects: start
// passes, update passes (each repeated for the gatherers that returned 0, given up after a
// pass in which none newly succeeded), data collection and DMI output.
#pragma once

#include <cstdint>
#include <vector>

#include "host/run/RunRecord.h"
#include "host/system/VuziLibrary.h"

namespace host {

class GathererDriver {
  public:
    explicit GathererDriver(const VuziExports& vuzi) : vuzi_(vuzi) {}

    // Indexes 0 to VUZI_NumGatherers() - 1 with their names and packet IDs.
    std::vector<GathererInfo> listGatherers();

    // Plain start: passes of VUZI_Init.
    Phase start(const std::vector<std::uint32_t>& indexes);
    // DMI-driven start: VUZI_FlagDMIInits once on each gatherer, then passes of VUZI_DMIInit
    // with the accumulated flags word.
    Phase dmiStart(const std::vector<std::uint32_t>& indexes, std::uint32_t group,
                   std::uint32_t hostValue);
    // Plain update: passes of VUZI_Update without a selector.
    Phase update(const std::vector<std::uint32_t>& indexes);
    // DMI-driven update: VUZI_FlagDMIUpdates on each gatherer with a fresh flags word, then
    // passes of VUZI_DMIUpdate.
    Phase dmiUpdate(const std::vector<std::uint32_t>& indexes, std::uint32_t group,
                    std::uint32_t hostValue);

    // VUZI_GetDataBufLen and, when it is not 0, VUZI_FillDataBuf into a buffer of that size.
    Packet collect(const GathererInfo& gatherer);

    DmiCall fillDmi(std::uint32_t group, std::uint32_t index);

  private:
    template <typename Call>
    void runPasses(Phase& phase, const std::vector<std::uint32_t>& indexes, Call call);
    void flagAll(Phase& phase, const std::vector<std::uint32_t>& indexes, std::uint32_t group,
                 std::uint32_t hostValue, VuziExports::FlagFn flag);

    const VuziExports& vuzi_;
};

}  // namespace host
