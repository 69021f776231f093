#include "host/run/HostRun.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>

#include "host/bag/DmiBagSummary.h"
#include "host/bag/DmiGroups.h"
#include "host/packets/PacketDecoders.h"
#include "host/run/FirmwareSlots.h"
#include "host/run/GathererDriver.h"
#include "host/run/PrometheusWriter.h"
#include "host/run/RunJson.h"
#include "host/run/RunPrinter.h"
#include "host/run/RunRecord.h"
#include "host/run/SlotOverview.h"
#include "host/system/AtomicFile.h"
#include "host/system/HostSystem.h"
#include "host/system/VuziLibrary.h"
#include "host/text/ReportText.h"

namespace fs = std::filesystem;

namespace host {

namespace {

constexpr const char* kMachineVariable = "KOV_MACHINE";
constexpr const char* kCfgmgrVariable = "KOV_CFGMGR";
constexpr const char* kMessageLibrary = "KOVMSG32.DLL";
// The value the host passes through the exports' host arguments; no gatherer reads it.
constexpr std::uint32_t kHostValue = 0;

// A file name made of the gatherer's name: letters, digits, '-', '_' and '.' kept.
std::string packetFileName(const Packet& p, const std::set<std::string>& taken) {
    std::string base;
    for (char c : p.gathererName) {
        bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '_' || c == '.';
        base += keep ? c : '_';
    }
    if (base.empty() || base[0] == '.' || base == "_no_name_")
        base = "gatherer" + std::to_string(p.index);
    if (taken.count(base + ".bin")) base += "-" + std::to_string(p.index);
    return base + ".bin";
}

void savePackets(RunRecord& run, const std::string& dir) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    std::set<std::string> taken;
    for (auto& p : run.packets) {
        if (!p.filled) continue;
        std::string name = packetFileName(p, taken);
        taken.insert(name);
        fs::path path = fs::path(dir) / name;
        std::ofstream file(path, std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(p.bytes.data()),
                   static_cast<std::streamsize>(p.bytes.size()));
        file.close();
        if (file)
            p.savedTo = path.string();
        else
            p.saveError = "cannot write " + path.string();
    }
}

std::vector<std::uint32_t> allIndexes(const RunRecord& run) {
    std::vector<std::uint32_t> out;
    for (const auto& g : run.gatherers) out.push_back(g.index);
    return out;
}

// The index of the gatherer with this name among `among`, compared exactly.
std::optional<std::uint32_t> findByName(const RunRecord& run, const char* name,
                                        const std::vector<std::uint32_t>& among) {
    for (std::uint32_t i : among) {
        const GathererInfo* g = run.gatherer(i);
        if (g && g->name && *g->name == name) return i;
    }
    return std::nullopt;
}

class Runner {
  public:
    Runner(const RunOptions& options, std::ostream& out, std::ostream& err)
        : options_(options),
          sink_(out),
          out_(options.json ? null_ : out),
          err_(err),
          text_(out_, run_) {}

    int run();

    const RunRecord& record() const { return run_; }
    // Null when the run ended before the bag was read.
    const BagSummary* bag() const { return bag_ ? &*bag_ : nullptr; }
    const FirmwareSlots* firmware() const { return firmware_ ? &*firmware_ : nullptr; }

  private:
    void plainRun(GathererDriver& driver);
    void groupRun(GathererDriver& driver);
    void dmiOutput(GathererDriver& driver, std::uint32_t group,
                   const std::vector<std::uint32_t>& ready);
    void report(const BagSummary& bag);

    const RunOptions& options_;
    std::ostream null_{nullptr};
    std::ostream& sink_;  // standard output
    std::ostream& out_;   // the text report: standard output, or nowhere with --json
    std::ostream& err_;
    RunRecord run_;
    std::optional<BagSummary> bag_;
    std::optional<FirmwareSlots> firmware_;
    RunPrinter text_;
};

int Runner::run() {
    run_.library = options_.library;
    run_.machineFile = options_.machineFile;
    run_.cfgmgrRecording = options_.cfgmgrRecording;
    run_.dataDir = options_.dataDir;
    if (options_.group) {
        run_.mode = "group";
        run_.group = *options_.group;
    }

    // The providers read the machine file's name from the environment when the library
    // loads them, and the library looks for its data files in the current directory: both
    // must be set before it is loaded.
    if (!options_.machineFile.empty()) setEnvironment(kMachineVariable, options_.machineFile);
    if (!options_.cfgmgrRecording.empty())
        setEnvironment(kCfgmgrVariable, options_.cfgmgrRecording);
    if (!options_.dataDir.empty()) {
        std::error_code ec;
        fs::current_path(options_.dataDir, ec);
        if (ec) {
            err_ << "dovozir-host: cannot make " << options_.dataDir
                 << " the current directory: " << ec.message() << '\n';
            return kExitCannotRun;
        }
    }
    run_.workingDirectory = fs::current_path().string();
    std::string libraryDir = fs::path(options_.library).parent_path().string();

    out_ << "Library: " << options_.library << '\n';
    if (!options_.machineFile.empty())
        out_ << "Machine file: " << options_.machineFile << " (" << kMachineVariable << ")\n";
    if (!options_.cfgmgrRecording.empty())
        out_ << "Configuration-manager recording: " << options_.cfgmgrRecording << " ("
             << kCfgmgrVariable << ")\n";
    out_ << "Current directory: " << run_.workingDirectory << '\n';

    if (!companionLoadable(kMessageLibrary, libraryDir)) {
        std::string note = std::string("the message-text library ") + kMessageLibrary +
                           " cannot be loaded: the library ends the process with exit status "
                           "99 when a gatherer first needs a message text";
        run_.notes.push_back(note);
        err_ << "dovozir-host: warning: " << note << '\n';
    }

    VuziLibrary library;
    std::string error;
    if (!library.open(options_.library, error)) {
        err_ << "dovozir-host: " << error << '\n';
        return kExitCannotRun;
    }
    out_ << "Library loaded; all fifteen exports found.\n\n";

    GathererDriver driver(library.vuzi());
    run_.gatherers = driver.listGatherers();
    text_.gatherers();
    out_ << '\n';

    if (options_.group)
        groupRun(driver);
    else
        plainRun(driver);

    // Asked while the library still holds the device open.
    PciSource source;
    if (hardwareAccessSource(libraryDir, source.kind, source.file)) run_.pciSource = source;

    library.close();
    out_ << "Library unloaded.\n";

    if (!options_.savePacketsDir.empty()) savePackets(run_, options_.savePacketsDir);

    bag_ = summarizeBag(libraryDir);
    report(*bag_);

    bool saveFailed = std::any_of(run_.packets.begin(), run_.packets.end(),
                                  [](const Packet& p) { return !p.saveError.empty(); });
    if (saveFailed) return kExitCannotRun;
    return run_.ok() ? kExitOk : kExitGaveUp;
}

void Runner::plainRun(GathererDriver& driver) {
    run_.start = driver.start(allIndexes(run_));
    text_.phase(*run_.start, "Start:");
    run_.update = driver.update(run_.start->succeeded);
    text_.phase(*run_.update, "Update:");
    const auto& ready = run_.update->succeeded;

    out_ << "Data collection:\n";
    if (ready.empty()) out_ << "  no gatherer to collect from\n";
    for (std::uint32_t i : ready) {
        run_.packets.push_back(driver.collect(*run_.gatherer(i)));
        text_.packetCollected(run_.packets.back());
    }

    out_ << "DMI output:\n";
    for (const auto& group : dmiGroupInfos()) dmiOutput(driver, group.id, ready);
    out_ << '\n';
}

void Runner::groupRun(GathererDriver& driver) {
    const std::uint32_t group = run_.group;
    const DmiGroupInfo* known = findDmiGroupInfo(group);
    out_ << "DMI-driven request for group " << group;
    if (known) out_ << " (" << known->title << ")";
    out_ << "\n\n";

    run_.start = driver.dmiStart(allIndexes(run_), group, kHostValue);
    text_.phase(*run_.start, "Step 1, start:");
    run_.update = driver.dmiUpdate(run_.start->succeeded, group, kHostValue);
    text_.phase(*run_.update, "Step 2, update:");
    const auto& ready = run_.update->succeeded;

    out_ << "Step 3, DMI output:\n";
    dmiOutput(driver, group, ready);

    // The data buffers that concern this request: the gatherers that flagged themselves for
    // the group and the one that writes it.
    std::set<std::uint32_t> concerned;
    for (const Phase* phase : {&*run_.start, &*run_.update})
        for (const auto& c : phase->flagCalls)
            if (c.bitsAdded()) concerned.insert(c.index);
    if (known)
        if (auto writer = findByName(run_, known->writer, ready)) concerned.insert(*writer);

    out_ << "Step 4, data collection:\n";
    bool any = false;
    for (std::uint32_t i : ready) {
        if (!concerned.count(i)) continue;
        any = true;
        run_.packets.push_back(driver.collect(*run_.gatherer(i)));
        text_.packetCollected(run_.packets.back());
    }
    if (!any) out_ << "  no gatherer is concerned by group " << group << '\n';
    out_ << '\n';
}

void Runner::dmiOutput(GathererDriver& driver, std::uint32_t group,
                       const std::vector<std::uint32_t>& ready) {
    const DmiGroupInfo* known = findDmiGroupInfo(group);
    std::optional<std::uint32_t> writer;
    if (known) writer = findByName(run_, known->writer, ready);
    if (!writer) {
        std::string note;
        if (!known)
            note = "no gatherer writes group " + std::to_string(group);
        else if (!findByName(run_, known->writer, allIndexes(run_)))
            note = "group " + std::to_string(group) + " is not written: its writer \"" +
                   known->writer + "\" is not registered";
        else
            note = "group " + std::to_string(group) + " is not written: its writer \"" +
                   known->writer + "\" was not started or not updated";
        run_.notes.push_back(note);
        out_ << "  " << note << '\n';
        return;
    }
    run_.dmi.push_back(driver.fillDmi(group, *writer));
    text_.dmiCall(run_.dmi.back());
}

void Runner::report(const BagSummary& bag) {
    SlotOverview overview = buildSlotOverview(run_.packets, bag.contents);
    std::string firmwareSource, firmwareAbsent;
    std::vector<std::uint8_t> firmwareTable =
        firmwareSlotTable(options_.machineFile, firmwareSource, firmwareAbsent);
    firmware_ = buildFirmwareSlots(firmwareTable, firmwareSource, firmwareAbsent, run_.packets,
                                   bag.contents, overview);
    const FirmwareSlots& firmware = *firmware_;
    if (options_.json) {
        nlohmann::json doc = runToJson(run_, &bag);
        doc["overview"] = slotOverviewToJson(overview);
        doc["firmwareSlots"] = firmwareSlotsToJson(firmware);
        sink_ << doc.dump(2) << '\n';
        return;
    }
    out_ << '\n';
    printSlotOverview(overview, out_);
    out_ << '\n';
    printFirmwareSlots(firmware, out_);

    out_ << "\nBag file: " << bag.location.absolutePath << '\n';
    out_ << "  location: " << bag.location.how << '\n';
    if (!bag.exists) {
        out_ << "  the file does not exist\n";
    } else if (!bag.read) {
        out_ << "  cannot be read: " << bag.error << '\n';
    } else if (bag.rowsPerGroup.empty() && bag.problems.empty()) {
        out_ << "  it holds no DMI rows\n";
    } else {
        for (const auto& [group, rows] : bag.rowsPerGroup) {
            const DmiGroupInfo* known = findDmiGroupInfo(group);
            out_ << "  group " << group << ": " << rows << " row" << (rows == 1 ? "" : "s");
            if (known) out_ << " (" << known->title << ")";
            out_ << '\n';
        }
        for (const auto& problem : bag.problems) out_ << "  problem: " << problem << '\n';
        out_ << "  (dovozir-host bag dump " << bag.location.absolutePath << " lists every row)\n";
    }

    out_ << "\nPCI data: " << describePciSource(run_.pciSource) << '\n';
    if (run_.pciSource && isEmulated(*run_.pciSource)) {
        out_ << "  an emulated header cannot give these fields of the PCIInfo packet:\n";
        for (const auto& [field, instead] : emulatedFieldsNotGiven())
            out_ << "    " << field << ": " << instead << '\n';
    }

    out_ << "\nData buffers:\n";
    if (run_.packets.empty()) out_ << "  none collected\n";
    for (const auto& p : run_.packets) {
        out_ << "\n== "
             << "[" << p.index << "] " << p.gathererName << ": ";
        if (!p.filled) {
            out_ << "no data buffer (length " << p.length << ") ==\n";
            continue;
        }
        const char* kind = packetKind(p.packetId());
        out_ << "packet ID " << hex(p.packetId());
        if (kind) out_ << " (" << kind << ")";
        out_ << ", " << p.bytes.size() << " bytes ==\n";
        for (const auto& problem : p.problems()) out_ << "  problem: " << problem << '\n';
        if (!p.savedTo.empty()) out_ << "  saved to " << p.savedTo << '\n';
        if (!p.saveError.empty()) out_ << "  " << p.saveError << '\n';
        printPacket(p.packetId(), p.bytes.data(), p.bytes.size(), bag.contents, out_);
    }

    if (!run_.notes.empty()) {
        out_ << "\nNotes:\n";
        for (const auto& n : run_.notes) out_ << "  " << n << '\n';
    }
    out_ << "\nResult: " << (run_.ok() ? "done" : "the gatherers gave up (see above)") << '\n';
}

}  // namespace

int runHost(const RunOptions& options, std::ostream& out, std::ostream& err) {
    auto started = std::chrono::steady_clock::now();
    Runner runner(options, out, err);
    int status = runner.run();
    if (options.prometheusFile.empty()) return status;

    // The metrics are written whatever happened, so that a failed run replaces the metrics
    // of the last good one with its own.
    RunOutcome outcome;
    outcome.success = status == kExitOk;
    outcome.durationSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    outcome.timestampSeconds =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    std::string error;
    if (!replaceFileAtomically(
            options.prometheusFile,
            prometheusMetrics(runner.record(), runner.bag(), runner.firmware(), outcome), error)) {
        err << "dovozir-host: " << error << '\n';
        if (status == kExitOk) status = kExitCannotRun;
    }
    return status;
}

}  // namespace host
