#include "host/bag/DmiBagCommands.h"

#include "host/bag/BagPrinter.h"
#include "host/bag/BagReader.h"
#include "host/run/HostRun.h"

namespace host {

int bagDump(const std::string& file, bool json, std::ostream& out, std::ostream& err) {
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

int bagCheck(const std::string& file, bool json, std::ostream& out, std::ostream& err) {
    BagDocument doc;
    std::string error;
    if (!readBag(file, doc, error)) {
        err << "dovozir-host: cannot read the bag file " << file << ": " << error << '\n';
        return kExitCannotRun;
    }
    if (json) {
        out << nlohmann::json{{"path", file},
                              {"sound", doc.problems.empty()},
                              {"problems", doc.problems}}
                   .dump(2)
            << '\n';
    } else if (doc.problems.empty()) {
        out << file << ": the bag is sound (" << doc.groups.size() << " DMI group"
            << (doc.groups.size() == 1 ? "" : "s") << ")\n";
    } else {
        out << file << ": " << doc.problems.size() << " problem"
            << (doc.problems.size() == 1 ? "" : "s") << '\n';
        for (const auto& p : doc.problems) out << "  " << p << '\n';
        err << "dovozir-host: " << file << " is not a sound bag: " << doc.problems.front() << '\n';
    }
    return doc.problems.empty() ? kExitOk : kExitBagFaults;
}

}  // namespace host
