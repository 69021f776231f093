/*
 * Prints the contents of a bag file, or a verdict on it, and turns what was found into an exit
 * code. Both commands run the same way: they stop when nothing is at the path, let readBag fill a
 * BagDocument, write the result to `out` as JSON or text, and then go by `doc.problems`. A file
 * that cannot be read ends with kExitCannotRun and the reason on `err`; one that was read but has
 * problems still gets its full output and ends with kExitBagFaults.
 */
#include "host/bag/DmiBagCommands.h"

#include <filesystem>

#include "host/bag/BagPrinter.h"
#include "host/bag/BagReader.h"
#include "host/run/HostRun.h"

namespace host {

bool bagFileMissing(const std::string& file, std::ostream& err) {
    std::error_code ec;
    // symlink_status looks at the link itself; following it would make a dangling link count as
    // missing. The error_code form keeps a failed lookup from throwing.
    if (std::filesystem::exists(std::filesystem::symlink_status(file, ec))) return false;
    err << "dovozir-host: the bag file " << file << " does not exist\n";
    return true;
}

int bagDump(const std::string& file, bool json, std::ostream& out, std::ostream& err) {
    if (bagFileMissing(file, err)) return kExitCannotRun;
    BagDocument doc;
    std::string error;
    if (!readBag(file, doc, error)) {
        err << "dovozir-host: cannot read the bag file " << file << ": " << error << '\n';
        return kExitCannotRun;
    }
    if (json)
        out << bagToJson(doc).dump(2) << '\n';
    else
        dumpBag(doc, out);
    // Comes after the dump, so a faulty bag is still shown as far as it was read. `err` gets the
    // first problem and a count of the rest: 3 problems end in "(and 2 more problems)".
    if (!doc.problems.empty()) {
        err << "dovozir-host: " << file << " is not a sound bag: " << doc.problems.front()
            << (doc.problems.size() > 1
                    ? " (and " + std::to_string(doc.problems.size() - 1) + " more problems)"
                    : std::string())
            << '\n';
        return kExitBagFaults;
    }
    return kExitOk;
}

namespace {

// What the store's verdict means for the library, in a few words.
const char* verdictMeaning(StoreVerdict v) {
    switch (v) {
        case StoreVerdict::Sound:
            return "sound";
        case StoreVerdict::MendedAtOpen:
            return "not sound as it lies, but the library mends it when it next opens the bag "
                   "and then uses it";
        case StoreVerdict::Unlinked:
            return "the library uses it, but does not see the records of an index block that "
                   "the chain no longer links to";
        case StoreVerdict::Refused:
            return "refused: the library refuses the file and never changes it, so every fill "
                   "answers 0 until it is repaired";
    }
    // Reached only by a value outside the enumerators; the empty text keeps a null pointer from
    // the stream, which would be undefined behaviour.
    return "";
}

void listOf(std::ostream& out, const std::vector<std::string>& lines) {
    for (const auto& line : lines) out << "    - " << line << '\n';
}

}  // namespace

int bagCheck(const std::string& file, bool json, std::ostream& out, std::ostream& err) {
    if (bagFileMissing(file, err)) return kExitCannotRun;
    BagDocument doc;
    std::string error;
    if (!readBag(file, doc, error)) {
        err << "dovozir-host: cannot read the bag file " << file << ": " << error << '\n';
        return kExitCannotRun;
    }
    const bool sound = doc.problems.empty();
    if (json) {
        // The store and the DMI rows each get a `sound` taken from their own list, so a caller can
        // tell which half failed. In this form an unsound bag puts nothing on `err`: the exit code
        // and `sound` carry the result.
        out << nlohmann::json{{"path", file},
                              {"sound", sound},
                              {"problems", doc.problems},
                              {"store",
                               {{"verdict", storeVerdictWord(doc.storeVerdict)},
                                {"sound", doc.storeFindings.empty()},
                                {"problems", doc.storeFindings}}},
                              {"dmiRows",
                               {{"sound", doc.dmiProblems.empty()}, {"problems", doc.dmiProblems}}},
                              {"notes", doc.notes}}
                   .dump(2)
            << '\n';
    } else {
        if (sound)
            out << file << ": the bag is sound (" << doc.groups.size() << " DMI group"
                << (doc.groups.size() == 1 ? "" : "s") << ")\n";
        else
            out << file << ": " << doc.problems.size() << " problem"
                << (doc.problems.size() == 1 ? "" : "s") << '\n';
        out << "  record store: " << verdictMeaning(doc.storeVerdict) << '\n';
        listOf(out, doc.storeFindings);
        out << "  DMI rows of the library's groups: ";
        if (doc.dmiProblems.empty())
            out << "sound\n";
        else
            out << doc.dmiProblems.size() << " problem" << (doc.dmiProblems.size() == 1 ? "" : "s")
                << '\n';
        listOf(out, doc.dmiProblems);
        // Notes take no part in `sound`: a bag with notes but no problems is still called sound
        // and ends with kExitOk.
        if (!doc.notes.empty()) {
            out << "  other programs' records, not shaped as the library shapes its rows (no "
                   "damage):\n";
            listOf(out, doc.notes);
        }
        if (!sound) {
            out << "  to mend it now, keeping every record that can be read: dovozir-host bag "
                   "repair "
                << file << '\n';
            err << "dovozir-host: " << file << " is not a sound bag: " << doc.problems.front()
                << '\n';
        }
    }
    return sound ? kExitOk : kExitBagFaults;
}

}  // namespace host
