// The manifest of a recorded machine (manifest.json in its folder): a JSON object that says
// what was recorded, when, from which system, which sources could not be read, and which
// file of the folder stands for each input of an inventory:
//
//   "format"      "dovozir machine recording 1"
//   "recordedAt"  the time in UTC, "2027-01-03T18:20:00Z"
//   "system"      the system recorded ("Linux 6.1.0-18-amd64 x86_64", "Windows")
//   "serials"     "kept" or "blanked"
//   "files"       by input ("pciDump", "smbiosDump", "cfgmgrRecording"): a file name
//   "recorded"    one object per source read: "source", "from", "file" and its figures
//   "notRead"     one object per source that could not be read: "source", "from", "why"
//
// A reader takes only "format" and "files" from it; the rest is for the person who replays
// the recording.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

namespace recording {

inline constexpr const char* kRecordingFormat = "dovozir machine recording 1";
inline constexpr const char* kManifestFile = "manifest.json";

// The largest manifest read, 1 MiB.
inline constexpr std::uint64_t kMaxManifestSize = 1u << 20;

// The inputs a recording's files stand for, as "files" names them.
inline constexpr const char* kPciDumpKey = "pciDump";
inline constexpr const char* kSmbiosDumpKey = "smbiosDump";
inline constexpr const char* kCfgmgrRecordingKey = "cfgmgrRecording";

// The file names "files" gives, by input; empty for an input the recording has no file for.
struct ManifestFiles {
    std::string pciDump;
    std::string smbiosDump;
    std::string cfgmgrRecording;
};

class ManifestWriter {
  public:
    ManifestWriter(const std::string& system, const std::string& recordedAt, bool serialsKept);

    // Names the file that stands for the input `key` (one of the keys above).
    void setFile(const char* key, const std::string& name);
    // Adds one source recorded; the entry returned takes the source's figures, until the
    // next source is added.
    nlohmann::json& addRecorded(const std::string& source, const std::string& from,
                                const std::string& file);
    // Adds one source that could not be read, and why.
    void addNotRead(const std::string& source, const std::string& from, const std::string& why);

    // The sources not read so far, as their objects.
    const nlohmann::json& notRead() const { return manifest_["notRead"]; }
    // The manifest's text: the object indented by 2, and a line break.
    std::string text() const;

  private:
    nlohmann::json manifest_;
};

// Reads the manifest's text into `files`; false, `files` untouched, with `why` set ("is not a JSON
// object") when it is not a manifest of this format, names an input this format does not have, or
// names a file that is not a plain file name (a name with a path in it, "." or "..").
bool parseManifest(const std::string& text, ManifestFiles& files, std::string& why);

// Reads the manifest at `path` (a regular file of at most kMaxManifestSize bytes) as above;
// `why` holds the words that follow the file's name ("does not exist (a recording made by
// --record has one)", "is not a JSON object").
bool readManifest(const std::string& path, ManifestFiles& files, std::string& why);

}  // namespace recording
