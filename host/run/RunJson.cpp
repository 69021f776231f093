/*
 * Turns a run's record into one nlohmann JSON document. runToJson walks the record from top to
 * bottom, handing the start and update phases and the packets to helpers that each return a
 * finished value, and nameOf resolves a gatherer index to its name for phases and DMI calls alike.
 * A value the run does not have is mostly written as null under its usual key, so that a reader
 * finds the same keys whatever the run came to. bagChecksToJson builds a separate array that
 * runToJson does not include.
 */
#include "host/run/RunJson.h"

#include "host/bag/DmiGroups.h"
#include "host/packets/PacketDecoders.h"
#include "host/run/BagVerification.h"
#include "host/text/ReportText.h"

namespace host {

namespace {

using nlohmann::json;

// Gives JSON null both for an index that no gatherer has and for a gatherer without a name, so
// callers can use the result as it is.
json nameOf(const RunRecord& run, std::uint32_t index) {
    const GathererInfo* g = run.gatherer(index);
    if (!g || !g->name) return nullptr;
    return *g->name;
}

// Keeps each flag call and each pass in the order recorded, so the growth of the flags word and
// the retries can be followed. An empty flagFunction becomes null.
json phaseToJson(const RunRecord& run, const Phase& phase) {
    json j;
    j["function"] = phase.function;
    // Both branches are wrapped in json because the conditional operator needs one common type,
    // which nullptr and a string do not have.
    j["flagFunction"] = phase.flagFunction.empty() ? json(nullptr) : json(phase.flagFunction);
    // Starting from an array matters: a default json is null and would stay null if there were no
    // calls, where this gives [].
    j["flagCalls"] = json::array();
    for (const auto& c : phase.flagCalls)
        j["flagCalls"].push_back({{"index", c.index},
                                  {"name", nameOf(run, c.index)},
                                  {"result", c.result},
                                  {"flagsBefore", c.flagsBefore},
                                  {"flagsAfter", c.flagsAfter}});
    j["flags"] = phase.flags;
    j["passes"] = json::array();
    for (const auto& pass : phase.passes) {
        // Also an explicit array, so a pass with nothing to call shows [] and not null.
        json calls = json::array();
        for (const auto& c : pass.calls)
            calls.push_back(
                {{"index", c.index}, {"name", nameOf(run, c.index)}, {"result", c.result}});
        j["passes"].push_back(
            {{"pass", pass.number}, {"calls", calls}, {"newlySucceeded", pass.newlySucceeded}});
    }
    j["succeeded"] = phase.succeeded;
    j["failed"] = phase.failed;
    j["ok"] = phase.ok();
    return j;
}

// At most one of "decoded" and "hex" is filled in: a filled packet with a decoder gets the first,
// a filled packet without one gets its raw bytes, and an unfilled packet leaves both null.
json packetToJsonEntry(const Packet& p, const BagContents& bag,
                       const names::InventoryNames& names) {
    json j;
    j["index"] = p.index;
    j["name"] = p.gathererName;
    j["gathererPacketId"] = p.gathererPacketId;
    j["length"] = p.length;
    j["filled"] = p.filled;
    j["fillResult"] = p.filled ? json(p.fillResult) : json(nullptr);
    // For an unfilled packet packetId() would fall back to the gatherer's ID, so null is written
    // to keep that apart from an ID that came with the data.
    j["packetId"] = p.filled ? json(p.packetId()) : json(nullptr);
    j["kind"] =
        (p.filled && packetKind(p.packetId())) ? json(packetKind(p.packetId())) : json(nullptr);
    j["problems"] = p.problems();
    j["savedTo"] = p.savedTo.empty() ? json(nullptr) : json(p.savedTo);
    j["decoded"] = nullptr;
    j["hex"] = nullptr;
    if (p.filled) {
        // The decoder is chosen by packetId(), which prefers the ID in the packet's header. Where
        // it differs from gathererPacketId, the header's wins here and the mismatch stands in
        // "problems".
        if (hasDecoder(p.packetId())) {
            // The size passed is that of the buffer held, not p.length. The names are added
            // afterwards, into the decoded value itself.
            j["decoded"] = packetToJson(p.packetId(), p.bytes.data(), p.bytes.size(), bag);
            if (p.packetId() == kPciPacketId) names::addPciNames(j["decoded"], names);
            if (p.packetId() == kEisaPacketId) names::addEisaNames(j["decoded"], names);
        } else
            j["hex"] = hexBytes(p.bytes.data(), p.bytes.size());
    }
    return j;
}

}  // namespace

// "problem" is null whenever the check passed, whatever text the check carries.
json bagChecksToJson(const std::vector<GroupCheck>& checks) {
    json out = json::array();
    for (const GroupCheck& c : checks)
        out.push_back({{"group", c.group},
                       {"index", c.index},
                       {"result", c.result},
                       {"hasData", c.hasData},
                       {"expectedRows", c.expectedRows},
                       {"expectedRowsExact", c.exact},
                       {"foundRows", c.foundRows},
                       {"ok", c.ok},
                       {"problem", c.ok ? json(nullptr) : json(c.problem)}});
    return out;
}

// `bag` may be null, which gives a null "bag" entry. Optional texts are held as empty strings in
// the record and turned into null here.
json runToJson(const RunRecord& run, const BagSummary* bag, const BagContents& trusted) {
    json j;
    j["library"] = run.library;
    j["mode"] = run.mode;
    // The group number is written only in the mode "group"; in other modes it is null, so that a
    // leftover number is not taken for a choice.
    j["group"] = run.mode == "group" ? json(run.group) : json(nullptr);
    j["machineFile"] = run.machineFile.empty() ? json(nullptr) : json(run.machineFile);
    j["pciDump"] = run.pciDump.empty() ? json(nullptr) : json(run.pciDump);
    j["smbiosDump"] = run.smbiosDump.empty() ? json(nullptr) : json(run.smbiosDump);
    j["cfgmgrRecording"] = run.cfgmgrRecording.empty() ? json(nullptr) : json(run.cfgmgrRecording);
    j["machineFileSource"] =
        run.machineFileSource.empty() ? json(nullptr) : json(run.machineFileSource);
    j["dataDir"] = run.dataDir.empty() ? json(nullptr) : json(run.dataDir);
    // Unlike its neighbours this stays a string even when it is empty.
    j["workingDirectory"] = run.workingDirectory;
    // Not looked at when the run was refused before it came to the working directory.
    if (run.descriptionFile.state.empty())
        j["descriptionFile"] = nullptr;
    else
        j["descriptionFile"] = {
            {"path", run.descriptionFile.path},
            {"state", run.descriptionFile.state},
            {"problem", run.descriptionFile.problem.empty() ? json(nullptr)
                                                            : json(run.descriptionFile.problem)}};
    // An empty state gives null for the whole entry, as for the description file; otherwise the
    // number of records goes along.
    if (run.eisaConfigFile.state.empty())
        j["eisaConfigFile"] = nullptr;
    else
        j["eisaConfigFile"] = {
            {"path", run.eisaConfigFile.path},
            {"state", run.eisaConfigFile.state},
            {"problem",
             run.eisaConfigFile.problem.empty() ? json(nullptr) : json(run.eisaConfigFile.problem)},
            {"records", run.eisaConfigFile.records}};

    j["gatherers"] = json::array();
    for (const auto& g : run.gatherers)
        j["gatherers"].push_back({{"index", g.index},
                                  {"name", g.name ? json(*g.name) : json(nullptr)},
                                  {"packetId", g.packetId}});

    // A phase the run did not come to is null, which differs from a phase that ran and failed:
    // that one is an object with "ok" false.
    j["start"] = run.start ? phaseToJson(run, *run.start) : json(nullptr);
    j["update"] = run.update ? phaseToJson(run, *run.update) : json(nullptr);

    // Decoding takes its descriptions from `trusted`, so the packets are written in the same way
    // when `bag` is null.
    j["packets"] = json::array();
    for (const auto& p : run.packets)
        j["packets"].push_back(packetToJsonEntry(p, trusted, run.names));

    j["dmi"] = json::array();
    for (const auto& c : run.dmi) {
        j["dmi"].push_back({{"group", c.group},
                            {"index", c.index},
                            {"name", nameOf(run, c.index)},
                            {"result", c.result}});
    }

    if (bag) {
        json b;
        b["path"] = bag->location.absolutePath;
        b["libraryPath"] = bag->location.path;
        b["how"] = bag->location.how;
        b["exists"] = bag->exists;
        b["read"] = bag->read;
        b["error"] = bag->error.empty() ? json(nullptr) : json(bag->error);
        // JSON keys are strings, so group numbers are converted, and json sorts its keys as text:
        // groups 4, 36 and 101 come out as "101", "36", "4". Starting from an object gives {} when
        // there are no rows.
        json rows = json::object();
        for (const auto& [group, count] : bag->rowsPerGroup) rows[std::to_string(group)] = count;
        b["rowsPerGroup"] = rows;
        b["problems"] = bag->problems;
        b["storeProblems"] = bag->storeProblems;
        j["bag"] = b;
    } else {
        j["bag"] = nullptr;
    }
    j["nameDatabases"] = {
        {"pci", run.names.pciDatabase.empty() ? json(nullptr) : json(run.names.pciDatabase)},
        {"pnp", run.names.pnpDatabase.empty() ? json(nullptr) : json(run.names.pnpDatabase)}};
    // Nothing was asked where the PCI data would come from when the library never ran.
    j["pciSource"] = run.libraryLoaded ? pciSourceToJson(run.pciSource) : json(nullptr);
    j["notes"] = run.notes;
    j["warnings"] = run.warnings;
    j["errors"] = run.errors;
    // Repeats the first entry of "errors" for readers that want a single message; null when there
    // is none.
    j["error"] = run.errors.empty() ? json(nullptr) : json(run.errors.front());
    j["exitStatus"] = run.exitStatus;
    // Looks at the errors alone, not at RunRecord::ok(), which judges the phases; a phase's own
    // outcome is in its "ok".
    j["ok"] = run.errors.empty();
    return j;
}

}  // namespace host
