// What one inventory of a machine found, kept so that the next run can say what changed:
// every PCI function with its address, each physical slot's usage and verdict and the cards
// in it, and each link's state. The bag holds only part of it (group 36 has no domain or
// function number and at most the functions the format holds; group 19 has the library's
// usage but not the slot view's verdict), so the whole of it is kept in a state file beside
// the metrics file ("NAME.state.json" beside "NAME.prom"), never in the bag's groups.
//
// The state file is replaced whole (replaceFileAtomically: a temporary file beside it, flushed,
// then renamed over it; the rename is the one write that makes it visible), after the metrics
// file and only by a run that did all it was asked. A process that dies before the rename
// leaves the old state (and a temporary file, which the next write removes); one that dies
// between the metrics and the state leaves the new metrics beside the old state, so the next
// run tells the same change again rather than losing it. A run that fails does not write it,
// so the next run compares with the last inventory that was taken whole.
// (InventoryChanges.AKilledRunLeavesAWholeStateFile, AFailedRunKeepsTheStateFile.)
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "host/bag/DmiBagContents.h"
#include "host/run/LinkHealth.h"
#include "host/run/PciBeyondFormat.h"
#include "host/run/SlotOverview.h"

namespace host {

struct InventoryFunction {
    // "0000:00:1f.3" where the whole address is known; "00:1f" (bus and device of domain 0)
    // for a function known only from a bag row, which has no function number.
    std::string address;
    std::uint16_t vendorId = 0;
    std::uint16_t deviceId = 0;
    bool heldInBag = true;  // one of the functions the library's data (group 36) holds
};

struct InventorySlot {
    std::optional<std::int64_t> usage;    // the library's (group 19 attribute 4)
    std::optional<std::int64_t> verdict;  // the slot view's; unknown from a bag row alone
    std::vector<std::string> cards;       // "PCI 102B:0525", "option-select 8EFE", "EISA ADP0001"
};

// A link's state in words that change when the link does ("8 GT/s x8, narrower than both
// ends"); the link readings fill it (linkStatesOf), the comparison needs nothing more.
using InventoryLinks = std::map<std::string, std::string>;  // by function address

struct InventoryState {
    std::vector<InventoryFunction> functions;
    std::map<std::uint32_t, InventorySlot> slots;  // by slot number, 1-based
    InventoryLinks links;
    // Whether the slots carry the slot view's verdicts (a state file, a run) or only the
    // library's usage (the bag's rows).
    bool slotVerdicts = false;
    // Whether the functions beyond the format are known (a state file, a run): the bag's rows
    // cannot hold them, so beside the bag alone they are neither added nor removed.
    bool beyondKnown = false;
    // Where it came from, for the report: "the state file ...", "the bag's rows".
    std::string source;
    double takenSeconds = 0;  // when the run that found it ended; 0 when not known
    // The end of the last run that found a change, carried from run to run.
    std::optional<double> lastChangeSeconds;
};

// The state file that goes with a metrics file: "x.prom" -> "x.state.json"; another name
// gets ".state.json" added.
std::string stateFileFor(const std::string& metricsFile);

// Reads a state file. Absent: nullopt with `error` empty. Unreadable or not a state file:
// nullopt with `error` naming the file and why.
std::optional<InventoryState> readInventoryState(const std::string& path, std::string& error);
std::string inventoryStateToText(const InventoryState& state);

// The previous inventory as the bag's rows of groups 19 and 36 hold it, whichever program
// wrote them; nullopt when the bag holds neither.
std::optional<InventoryState> inventoryFromBag(const BagContents& bag);

// This run's inventory: every function the host found, and the slots of the slot view.
InventoryState inventoryOfRun(const PciBeyond& functions, const SlotOverview& overview,
                              const InventoryLinks& links);

// The state of each link the readings give, by the "0000:bb:dd.f" address of the function
// below it (the port above reads the same link): its current speed and width and whether it
// runs below both of its ends.
InventoryLinks linkStatesOf(const LinkHealth& health);

// The functions as the bag can hold them: those of group 36, each at bus and device.
std::vector<InventoryFunction> asBagRows(const std::vector<InventoryFunction>& functions);

}  // namespace host
