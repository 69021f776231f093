#include "host/run/HostRun.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>

#include "contracts/DmiGroups.h"
#include "formats/LimitedFile.h"
#include "formats/cfgmgr/CfgmgrRecording.h"
#include "formats/machine/MachineFileCheck.h"
#include "formats/pcidump/PciDump.h"
#include "formats/smbios/SmbiosDump.h"
#include "host/bag/DmiBagLocation.h"
#include "host/bag/DmiBagSummary.h"
#include "host/bag/DmiGroups.h"
#include "host/html/HtmlFiles.h"
#include "host/packets/EisaReport.h"
#include "host/packets/PacketDecoders.h"
#include "host/packets/PciReport.h"
#include "host/packets/ReportStyle.h"
#include "host/run/BagVerification.h"
#include "host/run/DescriptionFileCheck.h"
#include "host/run/FirmwareSlots.h"
#include "host/run/GathererDriver.h"
#include "host/run/InventoryChanges.h"
#include "host/run/LinkHealth.h"
#include "host/run/LinkSources.h"
#include "host/run/PciBeyondFormat.h"
#include "host/run/PrometheusWriter.h"
#include "host/run/ReportPrinter.h"
#include "host/run/RunJson.h"
#include "host/run/RunPrinter.h"
#include "host/run/RunRecord.h"
#include "host/run/SlotOverview.h"
#include "host/system/AtomicFile.h"
#include "host/system/BagFileKind.h"
#include "host/system/CfgmgrPcieLinks.h"
#include "host/system/HostSystem.h"
#include "host/system/PrivateFolder.h"
#include "host/system/SysfsPciListing.h"
#include "host/system/SysfsPcieLinks.h"
#include "host/system/VuziLibrary.h"
#include "host/text/ReportText.h"
#include "platform/ProviderAbi.h"

namespace fs = std::filesystem;

namespace host {

namespace {

constexpr const char* kMachineVariable = "KOV_MACHINE";
constexpr const char* kSmbiosVariable = "KOV_SMBIOS";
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
    if (ec || !fs::is_directory(dir)) {
        const std::string why = ec ? ec.message() : "it is not a folder";
        for (auto& p : run.packets)
            if (p.filled) p.saveError = "cannot save into " + dir + ": " + why;
        return;
    }
    std::set<std::string> taken;
    for (auto& p : run.packets) {
        if (!p.filled) continue;
        std::string name = packetFileName(p, taken);
        taken.insert(name);
        fs::path path = fs::path(dir) / name;
        errno = 0;
        std::ofstream file(path, std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(p.bytes.data()),
                   static_cast<std::streamsize>(p.bytes.size()));
        file.close();
        if (file) {
            p.savedTo = path.string();
            continue;
        }
        // A folder that takes no file takes none of the others either: one sentence for all.
        const int error = errno;
        const std::string why = error ? std::strerror(error) : std::string("the write failed");
        for (auto& q : run.packets)
            if (q.filled && q.savedTo.empty())
                q.saveError = "cannot write into " + dir + " (" + path.filename().string() +
                              " was the first): " + why;
        return;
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
          machinery_(options.verbose ? out_ : null_),
          err_(err),
          text_(machinery_, run_) {}

    int run();

  private:
    // Null when the run ended before the bag was read.
    const BagSummary* bag() const { return bag_ ? &*bag_ : nullptr; }
    const FirmwareSlots* firmware() const { return firmware_ ? &*firmware_ : nullptr; }
    // Writes the metrics of the run as it stands (--prometheus), before its result is told
    // (in the report, or as it is refused); a file that cannot be written is an error of
    // the run.
    void writeMetrics();
    // Writes the page of the run (--html) from its JSON document; a page that cannot be
    // written is an error of the run.
    void writePage(const nlohmann::json& document);
    void plainRun(GathererDriver& driver);
    void groupRun(GathererDriver& driver);
    void dmiOutput(GathererDriver& driver, std::uint32_t group,
                   const std::vector<std::uint32_t>& ready);
    void report(const BagSummary& bag, const BagContents& trusted);
    // Makes the machine file absolute, checks it whole and hands it to the providers.
    bool takeMachineFile();
    bool takeRecordings();
    bool takeNameDatabases();
    // Judges the run after the fills: sets its errors and exit status.
    void judge(const BagSummary& bag);
    void fail(int status, const std::string& error);
    // Ends a run that cannot go on: the error on standard error, and with --json the
    // document as far as the run got.
    int refuse();
    void gatherNames(const std::string& libraryDir, const PciListing* live);
    // The previous inventory, read before the fills: the state file and the bag's rows.
    void readPreviousInventory(const std::string& libraryDir);
    // What changed since the previous inventory; on a good whole run the state file is
    // replaced with this run's inventory.
    void takeChanges(const SlotOverview& overview);
    // The report is written in large pieces, not line by line; what it holds so far goes
    // out before each call into the library, which may end the process in any call.
    void beforeLibraryCall() {
        sink_.flush();
        err_.flush();
    }

    const RunOptions& options_;
    std::ostream null_{nullptr};
    std::ostream& sink_;  // standard output
    std::ostream& out_;   // the text report: standard output, or nowhere with --json
    // The library's calls, passes and packets: the report's with --verbose, else nowhere.
    std::ostream& machinery_;
    std::ostream& err_;
    RunRecord run_;
    std::optional<BagSummary> bag_;
    std::optional<FirmwareSlots> firmware_;
    RunPrinter text_;
    std::optional<machine::HardwareAccess> machineHardware_;
    std::optional<machine::SystemInformation> machineSystem_;
    std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
    std::vector<GroupCheck> checks_;
    LinkInputs linkInputs_;
    std::optional<LinkHealth> links_;
    // The variables (KOV_MACHINE, KOV_PCI_DUMP, ...) whose file the run takes without the
    // command line naming one.
    std::set<std::string> fromEnvironment_;
    std::optional<InventoryState> stateBefore_;
    std::optional<InventoryState> bagBefore_;
    std::optional<InventoryChanges> changes_;
    // This run's inventory, for the state file once the metrics are written.
    std::optional<InventoryState> stateAfter_;
    // --no-bag: the folder that holds the private bag and the registry file naming it.
    PrivateFolder privateBag_;
    bool takePrivateBag();
};

// The library and the host find the bag through the registry file DOVOZIR_REGISTRY names;
// for this process alone it names one in a private folder whose DMIPATH is that folder, so
// the fills run as they always do, the report reads their rows back, and the folder goes
// when the run ends. Nothing another run or the service reads is touched. On Windows the
// registry is the machine's own and cannot be turned aside for one process: refused.
bool Runner::takePrivateBag() {
#if defined(_WIN32)
    fail(kExitBadArguments,
         "--no-bag is not available on Windows: the bag's place is the machine's "
         "registry value DMIPATH, which one run cannot change for itself alone");
    return false;
#else
    std::string error;
    if (!privateBag_.create("dovozir-no-bag-", error)) {
        fail(kExitCannotRun, "--no-bag: " + error);
        return false;
    }
    const std::string registry = (fs::path(privateBag_.path()) / "registry.reg").string();
    std::string value;
    for (char c : privateBag_.path()) {
        if (c == '\\' || c == '"') value += '\\';
        value += c;
    }
    const std::string body = "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\" +
                             std::string(kBagRegistryKey) + "]\n\"" + kBagRegistryValue + "\"=\"" +
                             value + "\"\n";
    if (!replaceFileAtomically(registry, body, error)) {
        fail(kExitCannotRun, "--no-bag: " + error);
        return false;
    }
    setEnvironment("DOVOZIR_REGISTRY", registry);
    return true;
#endif
}

void Runner::fail(int status, const std::string& error) {
    if (run_.errors.empty()) run_.exitStatus = status;
    run_.errors.push_back(error);
}

int Runner::refuse() {
    writeMetrics();
    auto document = [&] {
        nlohmann::json doc = runToJson(run_, nullptr, {});
        // Refused before the library ran: no slot was looked at, no row written, no function
        // looked for.
        doc["overview"] = nullptr;
        doc["firmwareSlots"] = nullptr;
        doc["bagChecks"] = nlohmann::json::array();
        doc["beyondFormat"] = nullptr;
        doc["pciFunctions"] = nullptr;
        doc["pciLinks"] = nullptr;
        doc["changes"] = nullptr;
        return doc;
    };
    // The page of a refused run says so, in place of an older run's page.
    if (!options_.htmlFile.empty()) writePage(document());
    for (const auto& e : run_.errors) err_ << "dovozir-host: " << e << '\n';
    if (options_.json) sink_ << document().dump(2) << '\n';
    return run_.exitStatus;
}

// The file an environment variable names, left over or set on purpose: either way the
// providers answer from it, and the report says so. Relative to where the host was started;
// empty when the variable is not set.
std::string fileNamedInEnvironment(const char* variable) {
    const char* named = std::getenv(variable);
    if (!named || !*named) return {};
    std::error_code ec;
    fs::path p = fs::absolute(named, ec);
    return ec ? std::string(named) : p.lexically_normal().string();
}

std::string namedByVariable(const char* variable) {
    return " (named by the environment variable " + std::string(variable) + ")";
}

// What is said of a machine file, dump or recording that only a variable of the environment
// names: a variable left over from another session looks like nothing on the command line,
// yet the inventory is of the machine it describes.
std::string namedOnlyByVariable(const char* variable) {
    return "named by the environment variable " + std::string(variable) +
           ", not on the command line: the inventory is not of this machine";
}

bool Runner::takeMachineFile() {
    if (!options_.machineFile.empty()) {
        run_.machineFile = options_.machineFile;
        run_.machineFileSource = "--machine";
    } else if (std::string named = fileNamedInEnvironment(kMachineVariable); !named.empty()) {
        run_.machineFile = named;
        run_.machineFileSource = kMachineVariable;
        fromEnvironment_.insert(kMachineVariable);
    } else {
        return true;
    }
    machine::MachineFileCheck check = machine::checkMachineFile(run_.machineFile);
    if (!check.ok) {
        std::string what = run_.machineFile;
        if (check.key == "(file)")
            what += " " + check.reason;
        else
            what += ": " + (check.key == "(top level)" ? std::string() : check.key + ": ") +
                    check.reason;
        if (run_.machineFileSource == kMachineVariable) what += namedByVariable(kMachineVariable);
        fail(kExitCannotRun, "machine file " + what);
        return false;
    }
    if (check.describesNothing) {
        // Not refused (a machine without either component is a machine the contract allows),
        // but an empty inventory from it is never what a user who wrote a file meant.
        std::string warning = "the machine file " + run_.machineFile +
                              " describes nothing: it gives neither systemInformation nor "
                              "hardwareAccess, so the inventory is of an empty machine";
        run_.warnings.push_back(warning);
        err_ << "dovozir-host: warning: " << warning << '\n';
    }
    machineHardware_ = std::move(check.hardwareAccess);
    machineSystem_ = std::move(check.systemInformation);
    setEnvironment(kMachineVariable, run_.machineFile);
    return true;
}

// A recorded machine that cannot be read is refused before anything runs: an inventory
// without it is not the one asked for. Each is named on the command line or, left over or
// set on purpose, in the environment the providers read; each bad one is named on a line.
bool Runner::takeRecordings() {
    struct Recorded {
        const std::string& named;
        const char* variable;
        const char* what;
        std::string& into;
        bool (*read)(const std::string& path, std::string& error);
    };
    const Recorded recorded[] = {
        {options_.pciDump, kPciDumpVariable, "PCI dump", run_.pciDump,
         [](const std::string& path, std::string& error) {
             return readPciDump(path, error).has_value();
         }},
        {options_.smbiosDump, kSmbiosVariable, "SMBIOS dump", run_.smbiosDump,
         [](const std::string& path, std::string& error) {
             return readSmbiosDump(path, error).has_value();
         }},
        {options_.cfgmgrRecording, kCfgmgrVariable, "configuration-manager recording",
         run_.cfgmgrRecording,
         [](const std::string& path, std::string& error) {
             return cfgmgr::readRecording(path, error).has_value();
         }},
    };
    bool ok = true;
    for (const Recorded& r : recorded) {
        const bool fromEnvironment = r.named.empty();
        const std::string source = fromEnvironment ? fileNamedInEnvironment(r.variable) : r.named;
        if (source.empty()) continue;
        r.into = source;
        if (fromEnvironment) fromEnvironment_.insert(r.variable);
        std::string error;
        if (!r.read(source, error)) {
            fail(kExitCannotRun, std::string(r.what) + " " + source + ": " + error +
                                     (fromEnvironment ? namedByVariable(r.variable) : ""));
            ok = false;
            continue;
        }
        // The providers read it after the host has changed its directory.
        setEnvironment(r.variable, source);
    }
    return ok;
}

// A naming database the user named must be there: names from another file are not the
// ones asked for.
bool Runner::takeNameDatabases() {
    bool ok = true;
    for (const auto& [named, what] :
         {std::pair<const std::string&, const char*>{options_.pciIds, "PCI database (--pci-ids)"},
          {options_.pnpIds, "PNP database (--pnp-ids)"}}) {
        if (named.empty()) continue;
        std::string problem;
        if (formats::isRegularFile(named, "a database file", problem)) {
            std::ifstream in(named, std::ios::binary);
            if (!in)
                problem = "cannot be read";
            else if (&named == &options_.pciIds && !names::PciIdDatabase::looksLikeDatabase(in))
                problem =
                    "is not a PCI naming database: none of its first lines names a vendor "
                    "(\"8086  Intel Corporation\")";
        }
        if (problem.empty()) continue;
        fail(kExitCannotRun, std::string(what) + " " + named + " " + problem);
        ok = false;
    }
    return ok;
}

int Runner::run() {
    run_.library = options_.library;
    run_.dataDir = options_.dataDir;
    if (options_.group) {
        run_.mode = "group";
        run_.group = *options_.group;
    }

    // The providers read the machine file's name from the environment when the library
    // loads them, and the library looks for its data files in the current directory: both
    // must be set before it is loaded.
    const bool machineTaken = takeMachineFile();
    const bool recordingsTaken = takeRecordings();
    const bool databasesTaken = takeNameDatabases();
    if (!machineTaken || !recordingsTaken || !databasesTaken) return refuse();
    if (options_.noBag && !takePrivateBag()) return refuse();
    if (!options_.dataDir.empty()) {
        std::error_code ec;
        fs::current_path(options_.dataDir, ec);
        if (ec) {
            fail(kExitCannotRun,
                 "cannot make " + options_.dataDir + " the current directory: " + ec.message());
            return refuse();
        }
    }
    run_.workingDirectory = fs::current_path().string();
    std::string libraryDir = fs::path(options_.library).parent_path().string();
    // A place for the bag that the library refuses: nothing runs, so no rows land elsewhere.
    if (const BagLocation where = locateBag(libraryDir); !where.refused.empty()) {
        fail(kExitCannotRun, "the bag's place: " + where.refused);
        return refuse();
    }

    out_ << "Library: " << options_.library << '\n';
    const struct {
        const char* label;
        const char* what;
        const std::string& path;
        const char* variable;
    } inputs[] = {
        {"Machine file", "the machine file", run_.machineFile, kMachineVariable},
        {"PCI dump", "the PCI dump", run_.pciDump, kPciDumpVariable},
        {"SMBIOS dump", "the SMBIOS dump", run_.smbiosDump, kSmbiosVariable},
        {"Configuration-manager recording", "the configuration-manager recording",
         run_.cfgmgrRecording, kCfgmgrVariable},
    };
    for (const auto& input : inputs) {
        if (input.path.empty()) continue;
        out_ << input.label << ": " << input.path;
        if (fromEnvironment_.count(input.variable)) {
            out_ << " (" << namedOnlyByVariable(input.variable) << ")";
            run_.warnings.push_back(std::string(input.what) + " " + input.path + " is " +
                                    namedOnlyByVariable(input.variable));
            err_ << "dovozir-host: warning: " << run_.warnings.back() << '\n';
        } else if (std::strcmp(input.variable, kMachineVariable) != 0) {
            out_ << " (" << input.variable << ")";
        }
        out_ << '\n';
    }
    out_ << "Current directory: " << run_.workingDirectory << '\n';
    run_.descriptionFile = checkDescriptionFile(run_.workingDirectory);
    out_ << "Description file: " << describe(run_.descriptionFile) << '\n';
    if (run_.descriptionFile.state == "unreadable" || run_.descriptionFile.state == "unparsable") {
        std::string warning = "the description file " + run_.descriptionFile.path + " " +
                              run_.descriptionFile.problem + ": adapters are named without it";
        run_.warnings.push_back(warning);
        err_ << "dovozir-host: warning: " << warning << '\n';
    }
    run_.eisaConfigFile = checkEisaConfigFile(run_.workingDirectory);
    out_ << "EISA description file: " << describeEisaConfigFile(run_.eisaConfigFile);
    // The EISA gatherer reads the file only when a DMI request updates it.
    if (run_.mode == "plain" && run_.eisaConfigFile.state != "missing")
        out_ << " (not read by a plain run: --group 37 and --group 19 describe the EISA rows "
                "from it)";
    out_ << '\n';
    if (run_.eisaConfigFile.state == "unreadable" || run_.eisaConfigFile.state == "unparsable") {
        std::string warning = "the EISA description file " + run_.eisaConfigFile.path + " " +
                              run_.eisaConfigFile.problem;
        run_.warnings.push_back(warning);
        err_ << "dovozir-host: warning: " << warning << '\n';
    }

    // Asked before the library holds the device open, exclusively.
    const bool driverDevice = hardwareAccessDeviceOpens();
    // Declared before the library, so that it goes after the library is unloaded.
    HeldCompanion messageLibrary;
    VuziLibrary library;
    std::string error;
    beforeLibraryCall();
    if (!library.open(options_.library, error)) {
        fail(kExitCannotRun, error);
        return refuse();
    }
    // The providers that give the data, checked once the library file is known to load (its
    // load fills nothing). Without one the library still runs, finds nothing and writes
    // that: one empty placeholder row in place of every real row of the bag. So a run
    // without them is refused before anything is filled, unless it is asked for. (The
    // library's load has loaded both already: the check takes a reference and gives it back.)
    const struct {
        const char* name;
        const char* role;
        const char* without;
        std::vector<const char*> entryPoints;
    } providers[] = {
        {"KOVSYS32.DLL",
         "the system-information library",
         "no physical slot table, no option-select bus",
         {"SINF_Init", "SINF_Close", "SINF_GetSlotConfiguration", "SINF_GetSystemConfiguration",
          "SINF_GetAdapterAddress", "SINF_GetPOSConfiguration", "SINF_GetPhysSlotConfig"}},
        {"KOVRDX.DLL",
         "the hardware-access provider",
         "no PCI and no EISA data",
         {kKovRdxOpen, kKovRdxDeviceIoControl, kKovRdxClose}},
    };
    std::string unbound;
    for (const auto& provider : providers) {
        // On Windows a kernel driver's device, when there is one, stands in for the provider.
        if (std::strcmp(provider.name, "KOVRDX.DLL") == 0 && driverDevice) continue;
        const std::string problem =
            companionBindProblem(provider.name, libraryDir, provider.entryPoints);
        if (problem.empty()) continue;
        const std::string what = std::string(provider.role) + " " +
                                 companionFileName(provider.name) + " (" + provider.name +
                                 "): " + problem + " (" + provider.without + ")";
        if (options_.allowMissingProviders) {
            run_.warnings.push_back("the library goes without " + what);
            err_ << "dovozir-host: warning: " << run_.warnings.back() << '\n';
        } else {
            unbound += (unbound.empty() ? "" : "; ") + what;
        }
    }
    if (!unbound.empty()) {
        fail(kExitCannotRun, "the library cannot bind " + unbound +
                                 "; nothing was filled and the bag is as it was "
                                 "(--allow-missing-providers runs without them)");
        return refuse();
    }

    // The library loads it when a gatherer first needs a text: held from here, it is loaded
    // once in the run, not once for the check and again for the library.
    if (!messageLibrary.hold(kMessageLibrary, libraryDir)) {
        std::string note = std::string("the message-text library ") +
                           companionFileName(kMessageLibrary) + " (" + kMessageLibrary +
                           ") cannot be loaded from " + libraryDir +
                           " or the system's library folders: the library ends the process "
                           "with exit status 99 when a gatherer first needs a message text";
        run_.warnings.push_back(note);
        err_ << "dovozir-host: warning: " << note << '\n';
    }

    readPreviousInventory(libraryDir);
    run_.libraryLoaded = true;
    machinery_ << "Library loaded; all fifteen exports found.\n\n";

    GathererDriver driver(library.vuzi());
    beforeLibraryCall();
    run_.gatherers = driver.listGatherers();
    text_.gatherers();
    machinery_ << '\n';

    if (options_.group)
        groupRun(driver);
    else
        plainRun(driver);

    beforeLibraryCall();
    // Asked while the library still holds the device open.
    PciSource source;
    if (hardwareAccessSource(libraryDir, source.kind, source.file)) run_.pciSource = source;

    library.close();
    machinery_ << "Library unloaded.\n";

    if (!options_.savePacketsDir.empty()) savePackets(run_, options_.savePacketsDir);
    // The functions are listed from the source that gave the PCI space, in the providers'
    // order: a recorded machine lists only the functions it holds, never this machine's own.
    PciListing listing;
    bool live = false;
    const bool recorded = !run_.pciDump.empty() || !run_.cfgmgrRecording.empty();
    if (!run_.machineFile.empty() && ((machineHardware_ && machineHardware_->pci) || !recorded)) {
        listing = machineFilePciListing(machineHardware_);
        if (machineHardware_ && machineHardware_->available && machineHardware_->pci)
            linkInputs_ =
                linkInputsFromSpace(*machineHardware_->pci, "the machine file " + run_.machineFile);
        else
            linkInputs_.source = "the machine file " + run_.machineFile;
    } else if (!run_.pciDump.empty()) {
        listing = pciDumpListing(run_.pciDump);
        if (auto dumped = loadPciDump(run_.pciDump, nullptr))
            linkInputs_ = linkInputsFromSpace(*dumped, listing.source);
        linkInputs_.source = listing.source;
    } else if (!run_.cfgmgrRecording.empty()) {
        listing = cfgmgrPciListing(run_.cfgmgrRecording);
        std::string why;
        if (auto nodes = cfgmgr::readRecording(run_.cfgmgrRecording, why))
            linkInputs_ = linkInputsFromCfgmgr(*nodes, listing.source);
        linkInputs_.source = listing.source;
    } else {
        listing = sysfsPciListing();
#if defined(_WIN32)
        linkInputs_ = liveCfgmgrLinkInputs();
#else
        linkInputs_ = sysfsLinkInputs();
#endif
        // The same files the provider read, when it says it read the configuration space
        // itself.
        live = listing.looked && run_.pciSource && run_.pciSource->kind == kRdxSourceConfigSpace;
    }
    run_.pciFunctions = findPciBeyond(listing);
    gatherNames(libraryDir, live ? &listing : nullptr);

    std::set<std::uint32_t> written;
    for (const DmiCall& call : run_.dmi) written.insert(call.group);
    bag_ = summarizeBag(libraryDir, written);
    const BagSummary& bag = *bag_;
    checks_ = verifyBag(run_, bag);
    ReportStyle style;
    style.verbose = options_.verbose;
    for (const PciFunctionSeen& f : listing.functions)
        if (f.domain == 0)
            style.pciFunctions[{f.bus, f.device}].push_back({f.function, f.vendorId, f.deviceId});
    setReportStyle(std::move(style));
    judge(bag);
    // Descriptions come only from groups that this run wrote and that hold what it found.
    // (The summary keeps only those rows, for every reader of it after this point: the
    // report, the JSON document and the metrics.)
    BagContents trusted;
    for (const GroupCheck& c : checks_)
        if (c.ok && bag.contents.count(c.group)) trusted[c.group] = bag.contents.at(c.group);
    bag_->contents = trusted;
    report(*bag_, trusted);
    for (const auto& e : run_.errors) err_ << "dovozir-host: " << e << '\n';
    return run_.exitStatus;
}

void Runner::judge(const BagSummary& bag) {
    std::set<std::string> saveErrors;
    for (const auto& p : run_.packets)
        if (!p.saveError.empty() && saveErrors.insert(p.saveError).second)
            fail(kExitCannotRun, "--save-packets: " + p.saveError);
    for (const Phase* phase :
         {run_.start ? &*run_.start : nullptr, run_.update ? &*run_.update : nullptr}) {
        if (!phase || phase->ok()) continue;
        std::string who;
        for (std::uint32_t i : phase->failed) {
            const GathererInfo* g = run_.gatherer(i);
            who += (who.empty() ? "" : ", ") + (g ? g->displayName() : std::to_string(i));
        }
        fail(kExitGaveUp, phase->flagCallFailed
                              ? phase->flagFunction + " returned 0 in the " + phase->name
                              : "the " + phase->name + " gave up on " + who);
    }
    std::vector<const GroupCheck*> lost;
    for (const GroupCheck& c : checks_)
        if (!c.ok) lost.push_back(&c);
    if (!lost.empty()) {
        std::string groups;
        for (std::size_t i = 0; i < lost.size(); ++i) {
            if (i > 0) groups += i + 1 == lost.size() ? " and " : ", ";
            groups += std::to_string(lost[i]->group);
        }
        std::string cause = bagTrouble(bag);
        if (cause.empty()) cause = lost.front()->problem;
        fail(kExitRowsLost, "the DMI rows of group" + std::string(lost.size() == 1 ? " " : "s ") +
                                groups + " did not reach the bag " + bag.location.absolutePath +
                                ": " + cause);
        for (const GroupCheck* c : lost)
            if (c->problem != cause) run_.notes.push_back(c->problem);
    }
}

void Runner::plainRun(GathererDriver& driver) {
    beforeLibraryCall();
    run_.start = driver.start(allIndexes(run_));
    text_.phase(*run_.start, "Start:");
    beforeLibraryCall();
    run_.update = driver.update(run_.start->succeeded);
    text_.phase(*run_.update, "Update:");
    const auto& ready = run_.update->succeeded;

    machinery_ << "Data collection:\n";
    if (ready.empty()) machinery_ << "  no gatherer to collect from\n";
    for (std::uint32_t i : ready) {
        beforeLibraryCall();
        run_.packets.push_back(driver.collect(*run_.gatherer(i)));
        text_.packetCollected(run_.packets.back());
    }

    machinery_ << "DMI output:\n";
    for (const auto& group : dmiGroupInfos()) dmiOutput(driver, group.id, ready);
    machinery_ << '\n';
}

void Runner::groupRun(GathererDriver& driver) {
    const std::uint32_t group = run_.group;
    const DmiGroupInfo* known = findDmiGroupInfo(group);
    out_ << "DMI-driven request for group " << group;
    if (known) out_ << " (" << known->title << ")";
    out_ << "\n";
    machinery_ << '\n';

    beforeLibraryCall();
    run_.start = driver.dmiStart(allIndexes(run_), group, kHostValue);
    text_.phase(*run_.start, "Step 1, start:");
    beforeLibraryCall();
    run_.update = driver.dmiUpdate(run_.start->succeeded, group, kHostValue);
    text_.phase(*run_.update, "Step 2, update:");
    const auto& ready = run_.update->succeeded;

    machinery_ << "Step 3, DMI output:\n";
    dmiOutput(driver, group, ready);

    // The data buffers that concern this request: the gatherers that flagged themselves for
    // the group and the one that writes it.
    std::set<std::uint32_t> concerned;
    for (const Phase* phase : {&*run_.start, &*run_.update})
        for (const auto& c : phase->flagCalls)
            if (c.bitsAdded()) concerned.insert(c.index);
    if (known)
        if (auto writer = findByName(run_, known->writer, ready)) concerned.insert(*writer);

    machinery_ << "Step 4, data collection:\n";
    bool any = false;
    for (std::uint32_t i : ready) {
        if (!concerned.count(i)) continue;
        any = true;
        beforeLibraryCall();
        run_.packets.push_back(driver.collect(*run_.gatherer(i)));
        text_.packetCollected(run_.packets.back());
    }
    if (!any) machinery_ << "  no gatherer is concerned by group " << group << '\n';
    machinery_ << '\n';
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
        machinery_ << "  " << note << '\n';
        return;
    }
    beforeLibraryCall();
    run_.dmi.push_back(driver.fillDmi(group, *writer));
    text_.dmiCall(run_.dmi.back());
}

// The names of the PCI functions and EISA manufacturers from the naming databases. The
// functions' numbers and subsystem IDs are not in the packet. On a live run the host's own
// listing has read them from the same files the library read; otherwise the host asks the
// hardware-access device for them, as the library did, once the library has closed it.
void Runner::gatherNames(const std::string& libraryDir, const PciListing* live) {
    nlohmann::json pci, eisa;
    for (const auto& p : run_.packets) {
        if (!p.filled) continue;
        if (p.packetId() == kPciPacketId)
            pci = pciPacketToJson(p.bytes.data(), p.bytes.size());
        else if (p.packetId() == kEisaPacketId)
            eisa = eisaPacketToJson(p.bytes.data(), p.bytes.size());
    }
    names::DatabaseFiles files = names::systemDatabaseFiles();
    files.pciIds = options_.pciIds;
    files.pnpIds = options_.pnpIds;
    PciConfigReader reader;
    std::string why;
    names::ConfigSource config;
    bool anyFunction = false;
    if (pci.contains("buses"))
        for (const auto& bus : pci["buses"]) anyFunction = anyFunction || !bus["functions"].empty();
    if (anyFunction && live) {
        config = [live](std::uint32_t bus, std::uint32_t device,
                        std::uint32_t function) -> std::optional<names::FunctionAnswer> {
            for (const PciFunctionSeen& f : live->functions)
                if (f.domain == 0 && f.bus == bus && f.device == device && f.function == function)
                    return names::FunctionAnswer{f.vendorId, f.deviceId, f.subsystem};
            return std::nullopt;
        };
    } else if (anyFunction && reader.open(libraryDir, run_.pciSource.has_value(), why)) {
        // Asked only when it answered the library: a source that failed has said so already.
        config = [&reader](std::uint32_t bus, std::uint32_t device, std::uint32_t function) {
            return names::answerFromConfiguration(reader.read(bus, device, function));
        };
    }
    // Every function the host found is named from what its listing read of it (the report's
    // lspci lines); the JSON document names only those beyond the packet this way.
    std::vector<names::FunctionToName> beyond;
    if (run_.pciFunctions)
        for (const PciFunctionBeyond& b : run_.pciFunctions->functions) {
            const PciFunctionSeen& f = b.function;
            beyond.push_back({pciDomainAddressText(f), f.vendorId, f.deviceId, f.baseClass,
                              f.subClass, f.progIf, f.subsystem});
        }
    run_.names = names::nameInventory(files, pci.is_null() ? nullptr : &pci,
                                      eisa.is_null() ? nullptr : &eisa, config, beyond);
    for (const auto& note : run_.names.notes) run_.notes.push_back(note);
}

void Runner::report(const BagSummary& bag, const BagContents& trusted) {
    SlotOverview overview = buildSlotOverview(run_.packets, trusted);
    std::string firmwareSource, firmwareAbsent;
    std::vector<std::uint8_t> firmwareTable =
        firmwareSlotTable(run_.machineFile, machineSystem_ ? &*machineSystem_ : nullptr,
                          run_.smbiosDump, firmwareSource, firmwareAbsent);
    firmware_ = buildFirmwareSlots(firmwareTable, firmwareSource, firmwareAbsent, run_.packets,
                                   trusted, overview);
    const FirmwareSlots& firmware = *firmware_;
    joinFirmwareSlots(overview, firmware);
    if (!firmware.broken.empty()) {
        const std::string warning = firmware.source + ": " + firmware.broken;
        run_.warnings.push_back(warning);
        err_ << "dovozir-host: warning: " << warning << '\n';
    }
    links_ = buildLinkHealth(linkInputs_, &firmware);
    takeChanges(overview);
    auto document = [&] {
        nlohmann::json doc = runToJson(run_, &bag, trusted);
        doc["overview"] = slotOverviewToJson(overview);
        doc["bagChecks"] = bagChecksToJson(checks_);
        doc["beyondFormat"] = pciBeyondToJson(*run_.pciFunctions);
        doc["pciFunctions"] = pciFunctionsToJson(*run_.pciFunctions, run_.names.beyond);
        doc["firmwareSlots"] = firmwareSlotsToJson(firmware);
        doc["pciLinks"] = linkHealthToJson(*links_);
        doc["changes"] = inventoryChangesToJson(*changes_);
        return doc;
    };
    // Before the result is told, so that the report and the document tell it whole.
    if (!options_.htmlFile.empty()) writePage(document());
    writeMetrics();
    if (options_.json) {
        sink_ << document().dump(2) << '\n';
        return;
    }
    out_ << '\n';
    printSlotOverview(overview, out_, lspciLines(*run_.pciFunctions, run_.names.beyond, overview));
    out_ << '\n';
    printPciFunctions(*run_.pciFunctions, run_.names.beyond, run_, out_);
    out_ << "  read by the library from: " << describePciSource(run_.pciSource) << '\n';
    if (run_.pciSource && isEmulated(*run_.pciSource)) {
        out_ << "  an emulated header cannot give these fields of the PCIInfo packet:\n";
        for (const auto& [field, instead] : emulatedFieldsNotGiven())
            out_ << "    " << field << ": " << instead << '\n';
    }
    printInventoryChanges(*changes_, out_);
    out_ << '\n';
    printLinkHealth(*links_, out_);
    out_ << '\n';
    printOtherBuses(overview, run_, out_);

    out_ << "\nWhere the rows went:\n";
    if (options_.noBag) {
        out_ << "  nowhere that lasts (--no-bag): the library wrote them into a private bag, "
                "read back and removed\n";
    } else {
        out_ << "  bag file " << bag.location.absolutePath << '\n';
        out_ << "  location: " << bag.location.how << '\n';
    }
    if (const std::string unsafe = unsafeBagReason(bag.location.absolutePath); !unsafe.empty()) {
        out_ << "  refused: it " << unsafe << "; the library writes no rows into it\n";
    }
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
            const GroupCheck* check = nullptr;
            for (const GroupCheck& c : checks_)
                if (c.group == group) check = &c;
            if (!check)
                out_ << ", not written by this run";
            else if (check->ok)
                out_ << ", as this run wrote them";
            else
                out_ << ", NOT as this run wrote them: " << check->problem;
            out_ << '\n';
        }
        for (const auto& problem : bag.problems) out_ << "  problem: " << problem << '\n';
        if (!bag.problems.empty() && !options_.noBag)
            out_ << "  (the library refuses a damaged bag; dovozir-host bag repair "
                 << bag.location.absolutePath << " keeps what can be read)\n";
        if (!options_.noBag)
            out_ << "  (dovozir-host bag dump " << bag.location.absolutePath
                 << " lists every row)\n";
    }
    for (const GroupCheck& c : checks_)
        if (!c.ok && !bag.rowsPerGroup.count(c.group)) out_ << "  " << c.problem << '\n';
    for (const auto& p : run_.packets) {
        if (!p.savedTo.empty())
            out_ << "  packet [" << p.index << "] saved to " << p.savedTo << '\n';
    }

    if (options_.verbose) {
        out_ << '\n';
        printBusSummary(overview, out_);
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
            printPacket(p.packetId(), p.bytes.data(), p.bytes.size(), trusted, out_);
            if (p.packetId() == kPciPacketId)
                names::printPciNames(pciPacketToJson(p.bytes.data(), p.bytes.size()), run_.names,
                                     out_);
            if (p.packetId() == kEisaPacketId)
                names::printEisaNames(eisaPacketToJson(p.bytes.data(), p.bytes.size()), run_.names,
                                      out_);
        }
    } else {
        for (const auto& p : run_.packets)
            for (const auto& problem : p.problems())
                run_.notes.push_back("the data buffer of [" + std::to_string(p.index) + "] " +
                                     p.gathererName + ": " + problem);
    }

    if (!run_.notes.empty() || !run_.warnings.empty()) {
        out_ << "\nNotes:\n";
        for (const auto& n : run_.warnings) out_ << "  warning: " << n << '\n';
        for (const auto& n : run_.notes) out_ << "  " << n << '\n';
    }
    if (run_.errors.empty())
        out_ << "\nResult: done\n";
    else
        out_ << "\nResult: failed (exit status " << run_.exitStatus << "): " << run_.errors.front()
             << '\n';
}

void Runner::writeMetrics() {
    if (options_.prometheusFile.empty()) return;
    // The metrics are written whatever happened, so that a failed run replaces the metrics
    // of the last good one with its own.
    RunOutcome outcome;
    outcome.success = run_.errors.empty();
    outcome.durationSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
    outcome.timestampSeconds =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    std::string error;
    // A run refused before the previous inventory was read still carries the last change.
    if (!changes_) readPreviousInventory({});
    const InventoryChanges kept = nothingCompared("", stateBefore_ ? &*stateBefore_ : nullptr);
    const std::string changeMetrics = inventoryChangeMetrics(changes_ ? *changes_ : kept);
    if (!replaceFileAtomically(
            options_.prometheusFile,
            prometheusMetrics(run_, bag(), firmware(), outcome, links_ ? &*links_ : nullptr) +
                changeMetrics,
            error))
        fail(kExitCannotRun, "the metrics file (--prometheus): " + error);
    // The state file after the metrics, and only when they were written: a run that failed
    // leaves it as the last good run wrote it. When it cannot be written, the metrics are
    // written again to say that the run failed.
    if (!stateAfter_ || !run_.errors.empty()) return;
    const std::string state = inventoryStateToText(*stateAfter_);
    stateAfter_.reset();
    if (!replaceFileAtomically(stateFileFor(options_.prometheusFile), state, error)) {
        fail(kExitCannotRun, "the state file beside the metrics (--prometheus): " + error);
        writeMetrics();
    }
}

void Runner::readPreviousInventory(const std::string& libraryDir) {
    if (!options_.prometheusFile.empty() && !stateBefore_) {
        std::string error;
        stateBefore_ = readInventoryState(stateFileFor(options_.prometheusFile), error);
        if (!error.empty())
            run_.notes.push_back(error + "; this run compares with the bag's rows alone");
    }
    if (libraryDir.empty()) return;
    // Before the fills, the bag holds the previous inventory of this machine, whichever
    // program wrote it: its slots and its PCI functions are all the comparison reads.
    const BagSummary before = summarizeBag(
        libraryDir, {dmigroup::kSlotLayout, dmigroup::kPciFunctions}, BagReadBack::ContentsOnly);
    if (before.read) bagBefore_ = inventoryFromBag(before.contents);
}

void Runner::takeChanges(const SlotOverview& overview) {
    const InventoryState* kept = stateBefore_ ? &*stateBefore_ : nullptr;
    if (options_.group) {
        changes_ = nothingCompared(
            "not compared: a DMI-driven request for one group takes no whole inventory", kept);
        return;
    }
    if (!run_.errors.empty()) {
        changes_ = nothingCompared(
            "not compared: the run failed, and the last inventory stays the one to compare with",
            kept);
        return;
    }
    const double now =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    InventoryState current = inventoryOfRun(*run_.pciFunctions, overview,
                                            links_ ? linkStatesOf(*links_) : InventoryLinks{});
    current.takenSeconds = now;
    const std::optional<InventoryState> previous = previousInventory(stateBefore_, bagBefore_);
    if (previous) {
        changes_ = compareInventories(*previous, current, now);
    } else {
        changes_ = nothingCompared(
            "first inventory: there is no earlier one of this machine to compare with", kept);
    }
    current.lastChangeSeconds = changes_->lastChangeSeconds;
    if (!options_.prometheusFile.empty()) stateAfter_ = std::move(current);
}

void Runner::writePage(const nlohmann::json& document) {
    std::string error;
    if (!html::writeMachinePage(document, options_.htmlFile, error))
        fail(kExitCannotRun, "the page (--html): " + error);
}

}  // namespace

int runHost(const RunOptions& options, std::ostream& out, std::ostream& err) {
    Runner runner(options, out, err);
    return runner.run();
}

}  // namespace host
