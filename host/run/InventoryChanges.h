// What changed since the last inventory of this machine: functions added, removed or moved
// (the same IDs at another address), a card that changed slot, a slot that emptied or filled,
// a link whose state changed. The previous inventory is the state file the last good run
// left (InventoryState.h) together with the bag's rows as they were before this run's fills,
// whichever program wrote them; the bag wins for what it holds.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "host/run/InventoryState.h"

namespace host {

enum class ChangeKind { Added, Removed, Moved, Slot, Emptied, Filled, Link };

// Every kind, in the order the report, the document and the metrics give them.
const std::vector<ChangeKind>& changeKinds();
// "added", "removed", "moved", "slot", "emptied", "filled", "link": the JSON's and the
// metrics' word for the kind.
const char* changeKindName(ChangeKind kind);

struct InventoryChange {
    ChangeKind kind = ChangeKind::Added;
    std::string subject;  // "8086:10D3" (a function's IDs), "PCI 102B:0525", "slot 3"
    std::string before;   // an address, a slot, a usage, a link state; empty when none
    std::string after;
};

struct InventoryChanges {
    bool compared = false;
    std::string comparedWith;  // where the previous inventory came from
    std::string notCompared;   // why nothing was compared, when not
    std::vector<InventoryChange> changes;
    // The end of the last run that found a change: this one, or as the state file kept it.
    std::optional<double> lastChangeSeconds;

    std::size_t count(ChangeKind kind) const;
};

// The previous inventory from what the run found before its fills: the state file's and the
// bag's. Where the bag's rows hold other functions than the state file (another program
// wrote the bag since), the bag's rows stand, with the state file's functions beyond the
// format and its slots whose usage the bag confirms. Nullopt when there is neither.
std::optional<InventoryState> previousInventory(const std::optional<InventoryState>& stateFile,
                                                const std::optional<InventoryState>& bagRows);

// The changes from `previous` to `current`, found at the end of the run at `nowSeconds`.
InventoryChanges compareInventories(const InventoryState& previous, const InventoryState& current,
                                    double nowSeconds);

// Nothing compared, for `reason`; the last change as `kept` (a state file) holds it.
InventoryChanges nothingCompared(const std::string& reason, const InventoryState* kept);

void printInventoryChanges(const InventoryChanges& changes, std::ostream& out);
nlohmann::json inventoryChangesToJson(const InventoryChanges& changes);
// dovozir_inventory_changes{kind} (when compared) and
// dovozir_inventory_last_change_timestamp_seconds (when known), in the exposition format.
std::string inventoryChangeMetrics(const InventoryChanges& changes);

}  // namespace host
