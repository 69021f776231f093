/*
 * Works out what differs between an earlier inventory and the current one, and renders the result
 * as text, JSON and metrics. previousInventory first settles the baseline from a state file, the
 * bag's rows or a blend of both. compareInventories then runs the function, slot and link
 * comparisons, which append to one shared change list, and sorts that list by kind. When there is
 * no baseline to use, nothingCompared builds a result holding a reason instead. The three
 * renderers only read the result and branch on its compared flag.
 */
#include "host/run/InventoryChanges.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>

#include "contracts/DmiGroups.h"
#include "host/run/Exposition.h"

namespace host {

namespace {

using nlohmann::json;

// Gives the identity used for matching, as upper-case hex padded to four digits: vendor 0x8086
// with device 0x10D3 becomes "8086:10D3". Address is left out on purpose, so that a moved function
// can still be recognised.
std::string ids(const InventoryFunction& f) {
    char text[16];
    std::snprintf(text, sizeof text, "%04X:%04X", static_cast<unsigned>(f.vendorId),
                  static_cast<unsigned>(f.deviceId));
    return text;
}

// A function known at bus and device only (a bag row).
bool atBagPrecision(const InventoryFunction& f) {
    // Five characters is the bus and device form, such as "03:00"; an address that also names the
    // function, such as "03:00.0", is longer.
    return f.address.size() == 5;
}

// Sorting makes two lists comparable whatever order they were read in. Duplicates stay, so two
// lists with a different number of identical entries are unequal.
std::vector<std::pair<std::string, std::string>> keys(const std::vector<InventoryFunction>& fs) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& f : fs) out.emplace_back(ids(f), f.address);
    std::sort(out.begin(), out.end());
    return out;
}

// Takes both lists by value because the current one is filtered and rewritten here. Matching goes
// from strict to loose: same IDs and address, then same IDs alone, and what is left over was
// removed or added.
void compareFunctions(std::vector<InventoryFunction> before, std::vector<InventoryFunction> after,
                      bool beyondKnown, std::vector<InventoryChange>& changes) {
    // If the previous inventory could not know functions outside the bag, those of this run are
    // dropped; otherwise they would be reported as added although nothing shows they are new.
    if (!beyondKnown) std::erase_if(after, [](const InventoryFunction& f) { return !f.heldInBag; });
    // Compared at the precision the previous inventory has: functions known only from the
    // bag's rows are compared with this run's as the bag holds them.
    if (std::any_of(before.begin(), before.end(), atBagPrecision)) {
        // A single row at bag precision switches the whole current list. Functions not held in the
        // bag are appended with their address unreduced, so they can match those that
        // previousInventory carries over from the state file.
        std::vector<InventoryFunction> reduced = asBagRows(after);
        for (const auto& f : after)
            if (!f.heldInBag) reduced.push_back(f);
        after = std::move(reduced);
    }
    // The flags let an entry be matched only once, so identical cards are told apart by number.
    // With one ID before at 03:00 and 04:00 and now at 04:00 and 05:00, the exact pass claims
    // 04:00 first, and the next pass reports a single move from 03:00 to 05:00.
    std::vector<bool> beforeMatched(before.size()), afterMatched(after.size());
    // The same IDs at the same address: no change.
    for (std::size_t i = 0; i < before.size(); ++i)
        for (std::size_t j = 0; j < after.size(); ++j)
            if (!afterMatched[j] && ids(before[i]) == ids(after[j]) &&
                before[i].address == after[j].address) {
                beforeMatched[i] = afterMatched[j] = true;
                break;
            }
    // The same IDs elsewhere: moved, paired in address order.
    for (std::size_t i = 0; i < before.size(); ++i) {
        if (beforeMatched[i]) continue;
        for (std::size_t j = 0; j < after.size(); ++j)
            if (!afterMatched[j] && ids(before[i]) == ids(after[j])) {
                beforeMatched[i] = afterMatched[j] = true;
                changes.push_back(
                    {ChangeKind::Moved, ids(before[i]), before[i].address, after[j].address});
                break;
            }
    }
    // A different device at an old address gives two changes, one removed and one added, because
    // the IDs never match.
    for (std::size_t i = 0; i < before.size(); ++i)
        if (!beforeMatched[i])
            changes.push_back({ChangeKind::Removed, ids(before[i]), before[i].address, ""});
    for (std::size_t j = 0; j < after.size(); ++j)
        if (!afterMatched[j])
            changes.push_back({ChangeKind::Added, ids(after[j]), "", after[j].address});
}

std::optional<std::int64_t> measure(const InventorySlot& slot, bool verdicts) {
    return verdicts ? slot.verdict : slot.usage;
}

void compareSlots(const InventoryState& before, const InventoryState& after,
                  std::vector<InventoryChange>& changes) {
    // Both sides must be read on the same scale. Unless both have verdicts, raw usage is compared,
    // since a verdict set against a usage could show a change that did not happen.
    const bool verdicts = before.slotVerdicts && after.slotVerdicts;
    for (const auto& [number, was] : before.slots) {
        const auto now = after.slots.find(number);
        // A slot number absent from the current inventory is skipped, not reported as emptied.
        if (now == after.slots.end()) continue;
        const auto from = measure(was, verdicts);
        const auto to = measure(now->second, verdicts);
        // Only a slot known empty before and occupied now, or the other way: a slot that
        // reads unknown on either side may be neither.
        if (!from || !to || *from == *to) continue;
        const std::string slot = "slot " + std::to_string(number);
        // A change to or from a value other than empty and occupied adds nothing.
        if (*from == slotlayoutattr::kUsageEmpty && *to == slotlayoutattr::kUsageOccupied)
            changes.push_back({ChangeKind::Filled, slot, "empty", "occupied"});
        else if (*from == slotlayoutattr::kUsageOccupied && *to == slotlayoutattr::kUsageEmpty)
            changes.push_back({ChangeKind::Emptied, slot, "occupied", "empty"});
    }
    // A card that left one slot and sits in another now.
    std::map<std::string, std::pair<std::multiset<std::uint32_t>, std::multiset<std::uint32_t>>>
        places;
    // For each card, the first multiset holds its slots before and the second its slots now.
    // Multisets keep one entry per copy, so identical cards are counted, and their sorted order is
    // what set_difference requires.
    for (const auto& [number, slot] : before.slots)
        for (const auto& card : slot.cards) places[card].first.insert(number);
    for (const auto& [number, slot] : after.slots)
        for (const auto& card : slot.cards) places[card].second.insert(number);
    for (const auto& [card, where] : places) {
        // Slots common to both sides cancel out. A card before in slots 1 and 2 and now in 2 and 4
        // leaves 1 in left and 4 in arrived, which is told as slot 1 to slot 4.
        std::vector<std::uint32_t> left, arrived;
        std::set_difference(where.first.begin(), where.first.end(), where.second.begin(),
                            where.second.end(), std::back_inserter(left));
        std::set_difference(where.second.begin(), where.second.end(), where.first.begin(),
                            where.first.end(), std::back_inserter(arrived));
        // Only pairs count as moves. A surplus on either side is a copy that came or went, and no
        // slot move is recorded for it.
        for (std::size_t i = 0; i < std::min(left.size(), arrived.size()); ++i)
            changes.push_back({ChangeKind::Slot, card, "slot " + std::to_string(left[i]),
                               "slot " + std::to_string(arrived[i])});
    }
}

void compareLinks(const InventoryLinks& before, const InventoryLinks& after,
                  std::vector<InventoryChange>& changes) {
    // A link that appears or goes with its function is told as the function's change.
    for (const auto& [address, was] : before) {
        const auto now = after.find(address);
        if (now != after.end() && now->second != was)
            changes.push_back({ChangeKind::Link, address, was, now->second});
    }
}

// Slot changes carry the word "slot" already, in subject or in before and after, so it is not
// added here.
std::string describe(const InventoryChange& c) {
    switch (c.kind) {
        case ChangeKind::Added:
            return "function " + c.subject + " added at " + c.after;
        case ChangeKind::Removed:
            return "function " + c.subject + " removed from " + c.before;
        case ChangeKind::Moved:
            return "function " + c.subject + " moved from " + c.before + " to " + c.after;
        case ChangeKind::Slot:
            return "card " + c.subject + " moved from " + c.before + " to " + c.after;
        case ChangeKind::Emptied:
            return c.subject + " emptied";
        case ChangeKind::Filled:
            return c.subject + " filled";
        case ChangeKind::Link:
            return "link of " + c.subject + " changed from " + c.before + " to " + c.after;
    }
    // Reached only for a value outside the listed kinds; leaving out a default case lets compilers
    // warn when a new kind is not handled.
    return c.subject;
}

}  // namespace

// The JSON counts and the metrics walk this list, so a new kind must be added here too or it will
// be missing from both.
const std::vector<ChangeKind>& changeKinds() {
    static const std::vector<ChangeKind> kinds = {
        ChangeKind::Added,   ChangeKind::Removed, ChangeKind::Moved, ChangeKind::Slot,
        ChangeKind::Emptied, ChangeKind::Filled,  ChangeKind::Link};
    return kinds;
}

// These names are written out as JSON keys and metric label values, so renaming one changes what
// readers of that output see.
const char* changeKindName(ChangeKind kind) {
    switch (kind) {
        case ChangeKind::Added:
            return "added";
        case ChangeKind::Removed:
            return "removed";
        case ChangeKind::Moved:
            return "moved";
        case ChangeKind::Slot:
            return "slot";
        case ChangeKind::Emptied:
            return "emptied";
        case ChangeKind::Filled:
            return "filled";
        case ChangeKind::Link:
            return "link";
    }
    return "unknown";
}

std::size_t InventoryChanges::count(ChangeKind kind) const {
    return static_cast<std::size_t>(
        std::count_if(changes.begin(), changes.end(),
                      [kind](const InventoryChange& c) { return c.kind == kind; }));
}

// With one source absent the other is returned as it is, and with both absent the result is empty.
std::optional<InventoryState> previousInventory(const std::optional<InventoryState>& stateFile,
                                                const std::optional<InventoryState>& bagRows) {
    if (!bagRows) return stateFile;
    if (!stateFile) return bagRows;
    // The state file is reduced to the bag's form before comparing. Agreement means its fuller
    // detail still describes what the bag holds, so the state file is used whole.
    if (keys(asBagRows(stateFile->functions)) == keys(bagRows->functions)) {
        InventoryState s = *stateFile;
        s.source = stateFile->source + " (the bag's rows agree)";
        return s;
    }
    // Another program wrote the bag after the last run that left the state file.
    InventoryState s = *bagRows;
    // The bag's rows say nothing about functions it does not hold, so the state file remains the
    // source for those.
    for (const auto& f : stateFile->functions)
        if (!f.heldInBag) s.functions.push_back(f);
    // Makes compareSlots fall back to usage, while beyondKnown below keeps compareFunctions from
    // dropping this run's functions outside the bag.
    s.slotVerdicts = false;
    s.beyondKnown = true;
    for (auto& [number, slot] : s.slots) {
        const auto kept = stateFile->slots.find(number);
        // Cards are carried over only while the slot's usage is unchanged; after a change the old
        // card list may no longer be true.
        if (kept != stateFile->slots.end() && kept->second.usage == slot.usage)
            slot.cards = kept->second.cards;
    }
    s.links = stateFile->links;
    s.lastChangeSeconds = stateFile->lastChangeSeconds;
    s.source = "the bag's rows, written since " + stateFile->source +
               ", with the state file's functions beyond the format";
    return s;
}

InventoryChanges compareInventories(const InventoryState& previous, const InventoryState& current,
                                    double nowSeconds) {
    InventoryChanges out;
    out.compared = true;
    out.comparedWith = previous.source;
    compareFunctions(previous.functions, current.functions, previous.beyondKnown, out.changes);
    compareSlots(previous, current, out.changes);
    compareLinks(previous.links, current.links, out.changes);
    // Orders by the numeric value of the kind, so the enum's declaration order decides the
    // report's order. The stable sort keeps the order of discovery within a kind.
    std::stable_sort(out.changes.begin(), out.changes.end(),
                     [](const InventoryChange& a, const InventoryChange& b) {
                         return static_cast<int>(a.kind) < static_cast<int>(b.kind);
                     });
    // Without a change the earlier time is carried forward, and it may be empty if no change was
    // ever recorded.
    out.lastChangeSeconds =
        out.changes.empty() ? previous.lastChangeSeconds : std::optional<double>(nowSeconds);
    return out;
}

// kept may be null. When given, its last change time is passed on, so a run that compares nothing
// does not lose it.
InventoryChanges nothingCompared(const std::string& reason, const InventoryState* kept) {
    InventoryChanges out;
    out.notCompared = reason;
    if (kept) out.lastChangeSeconds = kept->lastChangeSeconds;
    return out;
}

void printInventoryChanges(const InventoryChanges& changes, std::ostream& out) {
    out << "\nChanges since the last inventory:\n";
    if (!changes.compared) {
        out << "  " << changes.notCompared << '\n';
        return;
    }
    out << "  compared with " << changes.comparedWith << '\n';
    // An empty list after a comparison is stated outright, which sets it apart from a run that
    // compared nothing.
    if (changes.changes.empty()) out << "  no change\n";
    for (const auto& c : changes.changes) out << "  " << describe(c) << '\n';
}

json inventoryChangesToJson(const InventoryChanges& changes) {
    json doc = {{"compared", changes.compared}};
    // One of comparedWith and notCompared is null, depending on the flag; a default-built json
    // value is null.
    doc["comparedWith"] = changes.compared ? json(changes.comparedWith) : json();
    doc["notCompared"] = changes.compared ? json() : json(changes.notCompared);
    doc["lastChangeTimestampSeconds"] =
        changes.lastChangeSeconds ? json(*changes.lastChangeSeconds) : json();
    json counts = json::object();
    json list = json::array();
    if (changes.compared) {
        for (ChangeKind kind : changeKinds()) counts[changeKindName(kind)] = changes.count(kind);
        for (const auto& c : changes.changes)
            list.push_back({{"kind", changeKindName(c.kind)},
                            {"subject", c.subject},
                            {"before", c.before.empty() ? json() : json(c.before)},
                            {"after", c.after.empty() ? json() : json(c.after)},
                            {"description", describe(c)}});
    }
    // Null counts mean nothing was compared, while zeros mean no change was found. The list is an
    // empty array in both cases.
    doc["counts"] = changes.compared ? counts : json();
    doc["list"] = list;
    return doc;
}

std::string inventoryChangeMetrics(const InventoryChanges& changes) {
    Exposition e;
    if (changes.compared) {
        e.family("dovozir_inventory_changes",
                 "Changes this run found since the last inventory of the machine, by kind: "
                 "functions added, removed or moved, a card in another slot, a slot emptied "
                 "or filled, a link whose state changed. Absent on a first inventory and on a "
                 "failed run.");
        // Kinds with no change are written as zero, so their series do not vanish between runs.
        for (ChangeKind kind : changeKinds())
            e.sample({{"kind", changeKindName(kind)}}, static_cast<double>(changes.count(kind)));
    }
    // Independent of compared: the time is written even when the counts are left out.
    if (changes.lastChangeSeconds) {
        e.family("dovozir_inventory_last_change_timestamp_seconds",
                 "When the last run that found a change ended, seconds since 1970-01-01 UTC "
                 "(kept across runs in the state file beside this file).");
        e.sample(*changes.lastChangeSeconds);
    }
    return e.text();
}

}  // namespace host
