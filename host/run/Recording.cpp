/*
 * Saves what a machine reports about its hardware into a folder, and points a later run at such a
 * folder. recordMachine checks the folder, reads the live machine once, writes the input files and
 * enters each in the manifest, which is written last because it describes the others. Exactly one
 * of the PCI dump and the configuration-manager recording is written, always beside an SMBIOS
 * table. replayRecording goes the other way: it reads the manifest and sets the run's input paths
 * from it.
 */
#include "host/run/Recording.h"

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <vector>

#include "formats/cfgmgr/CfgmgrRecordingWriter.h"
#include "formats/pcidump/PciDumpWriter.h"
#include "formats/recording/RecordingManifest.h"
#include "formats/smbios/SmbiosRecording.h"
#include "host/system/MachineRecorder.h"

namespace host {

namespace fs = std::filesystem;
using nlohmann::json;
using recording::kManifestFile;

namespace {

constexpr const char* kPciFile = "pci.txt";
constexpr const char* kCfgmgrFile = "cfgmgr.txt";
constexpr const char* kSmbiosFile = "smbios.bin";

std::string utcNow() {
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm tm{};
#if defined(_WIN32)
    gmtime_s(&tm, &now);
#else
    gmtime_r(&now, &tm);
#endif
    // The format gives 20 characters, as in 2000-01-02T03:04:05Z, and a terminating null, which
    // fits the buffer.
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return text;
}

bool writeFile(const fs::path& path, const std::string& bytes, std::string& error) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closed before the test because buffered bytes may reach the disk only now, and a full disk
    // would show only here. A failed open or write leaves the stream in a failed state too, so one
    // test covers all three.
    file.close();
    if (file) return true;
    error = path.string() + " cannot be written";
    return false;
}

// Why the folder cannot take a recording, or empty; creates it when it does not exist.
std::string prepareFolder(const fs::path& folder) {
    std::error_code ec;
    // The error-code overloads are used so that a folder that cannot be looked at gives a message
    // and not an exception.
    const fs::file_status status = fs::status(folder, ec);
    if (fs::exists(status)) {
        if (!fs::is_directory(status)) return "exists and is not a folder";
        fs::directory_iterator it(folder, ec);
        if (ec) return "cannot be read: " + ec.message();
        // One entry is enough to refuse the folder, so the iterator is never advanced. Files from
        // an earlier recording can therefore not mix with new ones.
        if (it != fs::directory_iterator()) return "exists and is not empty";
    } else if (!fs::create_directory(folder, ec)) {
        return "cannot be created: " + (ec ? ec.message() : std::string("unknown error"));
    }
    // Whether files can be made in it is learnt by making one.
    const fs::path probe = folder / kManifestFile;
    {
        // The inner block closes the probe before it is removed, since Windows does not delete a
        // file that is still open this way.
        std::ofstream file(probe, std::ios::binary);
        if (!file) return "cannot be written";
    }
    fs::remove(probe, ec);
    return {};
}

}  // namespace

int recordMachine(const RecordRequest& request, std::ostream& out, std::ostream& err) {
    const fs::path folder = request.folder;
    // Checked before the machine is read, so an unusable folder ends the run without that work.
    if (const std::string problem = prepareFolder(folder); !problem.empty()) {
        err << "dovozir-host: --record: the folder " << folder.string() << ' ' << problem << '\n';
        return kExitCannotRun;
    }
    const LiveMachine m = readLiveMachine(request.sysRoot);
    recording::ManifestWriter manifest(m.system, utcNow(), request.serials);
    std::string error;
    std::vector<std::string> written;

    // Each input is written even when nothing could be read from it, so that a replay reads
    // the recording's nothing and never the replaying machine's own.
    if (!m.cfgmgrLooked && !m.functions.empty()) {
        // Functions may have been read to different lengths, so both ends of the range are kept.
        // The list is not empty in this branch, which makes front() valid.
        std::size_t fewest = m.functions.front().config.size(), most = 0;
        for (const PciDumpFunction& f : m.functions) {
            fewest = std::min(fewest, f.config.size());
            most = std::max(most, f.config.size());
        }
        if (!writeFile(folder / kPciFile, pciDumpText(m.functions), error)) {
            err << "dovozir-host: --record: " << error << '\n';
            return kExitCannotRun;
        }
        manifest.setFile(recording::kPciDumpKey, kPciFile);
        json& entry = manifest.addRecorded("PCI configuration space", m.pciFrom, kPciFile);
        entry["functions"] = m.functions.size();
        entry["configBytes"] = fewest;
        entry["configBytesMost"] = most;
        // The shortest function decides: one function with 64 bytes among others with 256 makes
        // the recording incomplete, and the summary then says "64-256 configuration bytes each".
        entry["complete"] = fewest >= 256;
        if (m.unreadableFunctions) entry["unreadableFunctions"] = m.unreadableFunctions;
        written.push_back(
            std::string(kPciFile) + ": " + std::to_string(m.functions.size()) + " PCI functions, " +
            std::to_string(fewest) + (fewest == most ? "" : "-" + std::to_string(most)) +
            " configuration bytes each" + (fewest < 256 ? " (as root all 256 are read)" : ""));
    } else if (!m.cfgmgrLooked) {
        // A PCI dump lists at least one function; a recording of no device nodes is how
        // "no PCI function" is said, so that a replay lists none of the replaying machine's.
        if (!writeFile(folder / kCfgmgrFile, cfgmgr::cfgmgrRecordingText({}), error)) {
            err << "dovozir-host: --record: " << error << '\n';
            return kExitCannotRun;
        }
        manifest.setFile(recording::kCfgmgrRecordingKey, kCfgmgrFile);
        manifest.addNotRead("PCI configuration space", m.pciFrom,
                            m.pciProblem + "; " + kCfgmgrFile +
                                ", a recording of no device nodes, stands in for it");
    }
    // Covers only the machine whose configuration manager was read; without it, an empty function
    // list has already been noted in the branch above, and a second note would repeat it.
    if (!m.pciProblem.empty() && m.functions.empty() && m.cfgmgrLooked)
        manifest.addNotRead("PCI configuration space", m.pciFrom, m.pciProblem);

    if (m.cfgmgrLooked) {
        if (!writeFile(folder / kCfgmgrFile, cfgmgr::cfgmgrRecordingText(m.nodes), error)) {
            err << "dovozir-host: --record: " << error << '\n';
            return kExitCannotRun;
        }
        manifest.setFile(recording::kCfgmgrRecordingKey, kCfgmgrFile);
        // addRecorded returns the new manifest entry, so the count can be set on it directly.
        manifest.addRecorded("configuration manager", m.cfgmgrFrom, kCfgmgrFile)["deviceNodes"] =
            m.nodes.size();
        written.push_back(std::string(kCfgmgrFile) + ": " + std::to_string(m.nodes.size()) +
                          " device nodes of the configuration manager");
    }

    {
        // Without the firmware's table, a table of its end-of-table structure alone.
        std::vector<std::uint8_t> table = m.smbiosTable.empty()
                                              ? std::vector<std::uint8_t>{127, 4, 0xFE, 0xFF, 0, 0}
                                              : m.smbiosTable;
        // Works on the local copy and must run before the dump is built from it, or the serial
        // numbers would reach the file. With request.serials set nothing is blanked and the count
        // is 0.
        const std::size_t blanked = request.serials ? 0 : smbios::blankSerials(table);
        const std::vector<std::uint8_t> dump = smbios::smbiosDumpBin(table, m.smbiosVersion);
        if (!writeFile(folder / kSmbiosFile, std::string(dump.begin(), dump.end()), error)) {
            err << "dovozir-host: --record: " << error << '\n';
            return kExitCannotRun;
        }
        manifest.setFile(recording::kSmbiosDumpKey, kSmbiosFile);
        json& entry = manifest.addRecorded("SMBIOS table", m.smbiosFrom, kSmbiosFile);
        entry["bytes"] = table.size();
        entry["version"] =
            std::to_string(m.smbiosVersion.major) + "." + std::to_string(m.smbiosVersion.minor);
        entry["blankedFields"] = blanked;
        // Tests the machine's table and not the local one, which is never empty because of the
        // substitute.
        if (m.smbiosTable.empty()) {
            entry["endOfTableOnly"] = true;
            manifest.addNotRead(
                "SMBIOS table", m.smbiosFrom,
                m.smbiosProblem + "; " + kSmbiosFile + " holds an empty table in its place");
        } else {
            written.push_back(std::string(kSmbiosFile) + ": the SMBIOS table, " +
                              std::to_string(table.size()) + " bytes, " +
                              (request.serials ? "serial numbers kept"
                                               : std::to_string(blanked) +
                                                     " serial, asset and UUID fields blanked"));
        }
    }

    // Written last, since its text holds the entries that the steps above have added.
    if (!writeFile(folder / kManifestFile, manifest.text(), error)) {
        err << "dovozir-host: --record: " << error << '\n';
        return kExitCannotRun;
    }
    out << "Recorded " << m.system << " into " << folder.string() << ":\n";
    for (const std::string& line : written) out << "  " << line << '\n';
    for (const json& n : manifest.notRead())
        out << "  not read: " << n["source"].get<std::string>() << " ("
            << n["from"].get<std::string>() << " " << n["why"].get<std::string>() << ")\n";
    out << "  " << kManifestFile << ": what was recorded, when and from which system\n";
    out << "Replay it with: dovozir-host --replay " << folder.string() << '\n';
    return kExitOk;
}

bool replayRecording(const std::string& folder, RunOptions& options, std::ostream& err) {
    const fs::path manifestPath = fs::path(folder) / kManifestFile;
    recording::ManifestFiles files;
    std::string why;
    // The options are touched only after the manifest has been read, so a failure leaves them as
    // they were.
    if (!recording::readManifest(manifestPath.string(), files, why)) {
        err << "dovozir-host: --replay: " << manifestPath.string() << ": " << why << '\n';
        return false;
    }
    // Both members are references: writing to into changes the caller's options directly, even
    // through a const Input.
    struct Input {
        const std::string& file;
        std::string& into;
    };
    const Input inputs[] = {{files.pciDump, options.pciDump},
                            {files.smbiosDump, options.smbiosDump},
                            {files.cfgmgrRecording, options.cfgmgrRecording}};
    // A file that the manifest does not name leaves its option unchanged. The others are joined to
    // the folder, so the manifest's names are relative to it and the recording can be moved.
    for (const Input& input : inputs)
        if (!input.file.empty()) input.into = (fs::path(folder) / input.file).string();
    return true;
}

}  // namespace host
