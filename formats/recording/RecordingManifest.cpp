#include "formats/recording/RecordingManifest.h"

#include "formats/LimitedFile.h"

namespace recording {

using nlohmann::json;

ManifestWriter::ManifestWriter(const std::string& system, const std::string& recordedAt,
                               bool serialsKept)
    : manifest_({{"format", kRecordingFormat},
                 {"recordedAt", recordedAt},
                 {"system", system},
                 {"serials", serialsKept ? "kept" : "blanked"},
                 {"files", json::object()},
                 {"recorded", json::array()},
                 {"notRead", json::array()}}) {}

void ManifestWriter::setFile(const char* key, const std::string& name) {
    manifest_["files"][key] = name;
}

json& ManifestWriter::addRecorded(const std::string& source, const std::string& from,
                                  const std::string& file) {
    json& recorded = manifest_["recorded"];
    recorded.push_back({{"source", source}, {"from", from}, {"file", file}});
    return recorded.back();
}

void ManifestWriter::addNotRead(const std::string& source, const std::string& from,
                                const std::string& why) {
    manifest_["notRead"].push_back({{"source", source}, {"from", from}, {"why", why}});
}

std::string ManifestWriter::text() const {
    return manifest_.dump(2) + "\n";
}

bool parseManifest(const std::string& text, ManifestFiles& files, std::string& why) {
    auto refuse = [&](const std::string& what) {
        why = what;
        return false;
    };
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
    ManifestFiles named;
    const Input inputs[] = {{kPciDumpKey, named.pciDump},
                            {kSmbiosDumpKey, named.smbiosDump},
                            {kCfgmgrRecordingKey, named.cfgmgrRecording}};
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
        input->into = name;
    }
    files = named;
    return true;
}

bool readManifest(const std::string& path, ManifestFiles& files, std::string& why) {
    std::string text, reason;
    if (!formats::readLimitedFile(path, kMaxManifestSize, "a recording's manifest", text, reason)) {
        why = reason + " (a recording made by --record has one)";
        return false;
    }
    return parseManifest(text, files, why);
}

}  // namespace recording
