#include "host/run/Recording.h"

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <vector>

#include "formats/LimitedFile.h"
#include "formats/cfgmgr/CfgmgrRecordingWriter.h"
#include "formats/pcidump/PciDumpWriter.h"
#include "formats/smbios/SmbiosRecording.h"
#include "host/system/MachineRecorder.h"

namespace host {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr const char* kPciFile = "pci.txt";
constexpr const char* kCfgmgrFile = "cfgmgr.txt";
constexpr const char* kSmbiosFile = "smbios.bin";
constexpr std::uint64_t kMaxManifestSize = 1u << 20;

std::string utcNow() {
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm tm{};
#if defined(_WIN32)
    gmtime_s(&tm, &now);
#else
    gmtime_r(&now, &tm);
#endif
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return text;
}

bool writeFile(const fs::path& path, const std::string& bytes, std::string& error) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    file.close();
    if (file) return true;
    error = path.string() + " cannot be written";
    return false;
}

// Why the folder cannot take a recording, or empty; creates it when it does not exist.
std::string prepareFolder(const fs::path& folder) {
    std::error_code ec;
    const fs::file_status status = fs::status(folder, ec);
    if (fs::exists(status)) {
        if (!fs::is_directory(status)) return "exists and is not a folder";
        fs::directory_iterator it(folder, ec);
        if (ec) return "cannot be read: " + ec.message();
        if (it != fs::directory_iterator()) return "exists and is not empty";
    } else if (!fs::create_directory(folder, ec)) {
        return "cannot be created: " + (ec ? ec.message() : std::string("unknown error"));
    }
    // Whether files can be made in it is learnt by making one.
    const fs::path probe = folder / kManifestFile;
    {
        std::ofstream file(probe, std::ios::binary);
        if (!file) return "cannot be written";
    }
    fs::remove(probe, ec);
    return {};
}

json notRead(const char* source, const std::string& from, const std::string& why) {
    return {{"source", source}, {"from", from}, {"why", why}};
}

}  // namespace

int recordMachine(const RecordRequest& request, std::ostream& out, std::ostream& err) {
    const fs::path folder = request.folder;
    if (const std::string problem = prepareFolder(folder); !problem.empty()) {
        err << "dovozir-host: --record: the folder " << folder.string() << ' ' << problem << '\n';
        return kExitCannotRun;
    }
    const LiveMachine m = readLiveMachine(request.sysRoot);
    json manifest = {
        {"format", kRecordingFormat}, {"recordedAt", utcNow()},
        {"system", m.system},         {"serials", request.serials ? "kept" : "blanked"},
        {"files", json::object()},    {"recorded", json::array()},
        {"notRead", json::array()}};
    std::string error;
    std::vector<std::string> written;

    // Each input is written even when nothing could be read from it, so that a replay reads
    // the recording's nothing and never the replaying machine's own.
    if (!m.cfgmgrLooked && !m.functions.empty()) {
        std::size_t fewest = m.functions.front().config.size(), most = 0;
        for (const PciDumpFunction& f : m.functions) {
            fewest = std::min(fewest, f.config.size());
            most = std::max(most, f.config.size());
        }
        if (!writeFile(folder / kPciFile, pciDumpText(m.functions), error)) {
            err << "dovozir-host: --record: " << error << '\n';
            return kExitCannotRun;
        }
        manifest["files"]["pciDump"] = kPciFile;
        json entry = {{"source", "PCI configuration space"},
                      {"from", m.pciFrom},
                      {"file", kPciFile},
                      {"functions", m.functions.size()},
                      {"configBytes", fewest},
                      {"configBytesMost", most},
                      {"complete", fewest >= 256}};
        if (m.unreadableFunctions) entry["unreadableFunctions"] = m.unreadableFunctions;
        manifest["recorded"].push_back(entry);
        written.push_back(
            std::string(kPciFile) + ": " + std::to_string(m.functions.size()) + " PCI functions, " +
            std::to_string(fewest) + (fewest == most ? "" : "-" + std::to_string(most)) +
            " configuration bytes each" + (fewest < 256 ? " (as root all 256 are read)" : ""));
    } else if (!m.cfgmgrLooked) {
        // A PCI dump lists at least one function; a recording of no device nodes is how
        // "no PCI function" is said, so that a replay lists none of the replaying machine's.
        if (!writeFile(folder / kCfgmgrFile, cfgmgrRecordingText({}), error)) {
            err << "dovozir-host: --record: " << error << '\n';
            return kExitCannotRun;
        }
        manifest["files"]["cfgmgrRecording"] = kCfgmgrFile;
        manifest["notRead"].push_back(
            notRead("PCI configuration space", m.pciFrom,
                    m.pciProblem + "; " + kCfgmgrFile +
                        ", a recording of no device nodes, stands in for it"));
    }
    if (!m.pciProblem.empty() && m.functions.empty() && m.cfgmgrLooked)
        manifest["notRead"].push_back(notRead("PCI configuration space", m.pciFrom, m.pciProblem));

    if (m.cfgmgrLooked) {
        if (!writeFile(folder / kCfgmgrFile, cfgmgrRecordingText(m.nodes), error)) {
            err << "dovozir-host: --record: " << error << '\n';
            return kExitCannotRun;
        }
        manifest["files"]["cfgmgrRecording"] = kCfgmgrFile;
        manifest["recorded"].push_back({{"source", "configuration manager"},
                                        {"from", m.cfgmgrFrom},
                                        {"file", kCfgmgrFile},
                                        {"deviceNodes", m.nodes.size()}});
        written.push_back(std::string(kCfgmgrFile) + ": " + std::to_string(m.nodes.size()) +
                          " device nodes of the configuration manager");
    }

    {
        // Without the firmware's table, a table of its end-of-table structure alone.
        std::vector<std::uint8_t> table = m.smbiosTable.empty()
                                              ? std::vector<std::uint8_t>{127, 4, 0xFE, 0xFF, 0, 0}
                                              : m.smbiosTable;
        const std::size_t blanked = request.serials ? 0 : blankSerials(table);
        const std::vector<std::uint8_t> dump = smbiosDumpBin(table, m.smbiosVersion);
        if (!writeFile(folder / kSmbiosFile, std::string(dump.begin(), dump.end()), error)) {
            err << "dovozir-host: --record: " << error << '\n';
            return kExitCannotRun;
        }
        manifest["files"]["smbiosDump"] = kSmbiosFile;
        manifest["recorded"].push_back({{"source", "SMBIOS table"},
                                        {"from", m.smbiosFrom},
                                        {"file", kSmbiosFile},
                                        {"bytes", table.size()},
                                        {"version", std::to_string(m.smbiosVersion.major) + "." +
                                                        std::to_string(m.smbiosVersion.minor)},
                                        {"blankedFields", blanked}});
        if (m.smbiosTable.empty()) {
            manifest["recorded"].back()["endOfTableOnly"] = true;
            manifest["notRead"].push_back(notRead(
                "SMBIOS table", m.smbiosFrom,
                m.smbiosProblem + "; " + kSmbiosFile + " holds an empty table in its place"));
        } else {
            written.push_back(std::string(kSmbiosFile) + ": the SMBIOS table, " +
                              std::to_string(table.size()) + " bytes, " +
                              (request.serials ? "serial numbers kept"
                                               : std::to_string(blanked) +
                                                     " serial, asset and UUID fields blanked"));
        }
    }

    if (!writeFile(folder / kManifestFile, manifest.dump(2) + "\n", error)) {
        err << "dovozir-host: --record: " << error << '\n';
        return kExitCannotRun;
    }
    out << "Recorded " << m.system << " into " << folder.string() << ":\n";
    for (const std::string& line : written) out << "  " << line << '\n';
    for (const json& n : manifest["notRead"])
        out << "  not read: " << n["source"].get<std::string>() << " ("
            << n["from"].get<std::string>() << " " << n["why"].get<std::string>() << ")\n";
    out << "  " << kManifestFile << ": what was recorded, when and from which system\n";
    out << "Replay it with: dovozir-host --replay " << folder.string() << '\n';
    return kExitOk;
}

bool replayRecording(const std::string& folder, RunOptions& options, std::ostream& err) {
    const fs::path manifestPath = fs::path(folder) / kManifestFile;
    auto refuse = [&](const std::string& why) {
        err << "dovozir-host: --replay: " << manifestPath.string() << ": " << why << '\n';
        return false;
    };
    std::string text, reason;
    if (!machine::readLimitedFile(manifestPath.string(), kMaxManifestSize, "a recording's manifest",
                                  text, reason))
        return refuse(reason + " (a recording made by --record has one)");
    const json manifest = json::parse(text, nullptr, false);
    if (manifest.is_discarded() || !manifest.is_object()) return refuse("is not a JSON object");
    if (!manifest.contains("format") || manifest["format"] != kRecordingFormat)
        return refuse(std::string("is not a recording's manifest (its \"format\" is not \"") +
                      kRecordingFormat + "\")");
    if (!manifest.contains("files") || !manifest["files"].is_object())
        return refuse("has no \"files\" object");
    struct Input {
        const char* key;
        std::string& into;
    };
    const Input inputs[] = {{"pciDump", options.pciDump},
                            {"smbiosDump", options.smbiosDump},
                            {"cfgmgrRecording", options.cfgmgrRecording}};
    for (const auto& [key, value] : manifest["files"].items()) {
        const Input* input = nullptr;
        for (const Input& i : inputs)
            if (key == i.key) input = &i;
        if (!input) return refuse("\"files\" names an unknown input \"" + key + "\"");
        if (!value.is_string()) return refuse("\"files\"." + key + " is not a file name");
        const std::string name = value.get<std::string>();
        // Only a file of the folder itself: a manifest from elsewhere names nothing beyond it.
        if (name.empty() || name == "." || name == ".." ||
            name.find_first_of("/\\:") != std::string::npos)
            return refuse("\"files\"." + key + " \"" + name +
                          "\" is not the name of a file in the folder");
        input->into = (fs::path(folder) / name).string();
    }
    return true;
}

}  // namespace host
