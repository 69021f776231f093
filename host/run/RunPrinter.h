// The readable report of a run, printed piece by piece as the run goes on, so that a
// reader sees how far it got even when the library ends the process.
#pragma once

#include <ostream>

#include "host/run/RunRecord.h"

namespace host {

class RunPrinter {
  public:
    RunPrinter(std::ostream& out, const RunRecord& run) : out_(out), run_(run) {}

    void gatherers();
    // A whole phase: its flag calls with the flags word, then its passes.
    void phase(const Phase& phase, const char* heading);
    void packetCollected(const Packet& packet, const char* heading = nullptr);
    void dmiCall(const DmiCall& call);

  private:
    std::string who(std::uint32_t index) const;

    std::ostream& out_;
    const RunRecord& run_;
};

}  // namespace host
