#include "formats/machine/MachineFile.h"

#include <cstdio>

#include "formats/LimitedFile.h"

namespace machine {

void checkTopLevel(const Json& root) {
    onlyKeys(root, {"description", "systemInformation", "hardwareAccess"}, "");
    if (const std::optional<Json> description = member(root, "description"))
        text(*description, "description");
}

namespace {

void report(const char* provider, const std::string& path, const std::string& key,
            const std::string& reason) {
    if (!provider) return;
    std::fprintf(stderr, "%s: machine file %s: %s: %s\n", provider, path.c_str(), key.c_str(),
                 reason.c_str());
    std::fflush(stderr);
}

MachineFileReads reads;

template <typename Model, typename Parse>
std::optional<Model> component(const MachineDocument& file, const std::string& path,
                               const char* provider, const char* name, Parse parse, bool& given) {
    given = true;
    if (!file.document) {
        report(provider, path, file.key, file.reason);
        return std::nullopt;
    }
    const std::optional<Json> value = member(file.document->root(), name);
    if (!value) {
        given = false;
        return std::nullopt;
    }
    ++(std::string_view(name) == "hardwareAccess" ? reads.hardwareAccess : reads.systemInformation);
    try {
        return parse(*value, std::string(name));
    } catch (const MachineFileError& e) {
        report(provider, path, e.key(), e.what());
    } catch (const std::exception& e) {
        report(provider, path, name, e.what());
    }
    return std::nullopt;
}

}  // namespace

// A file with a key the contract does not know at the top level is refused whole: the key
// may be a misspelt component, and answering without it would describe another machine.
MachineDocument readMachineDocument(const std::string& path) {
    MachineDocument file;
    std::string bytes;
    if (!formats::readLimitedFile(path, kMaxMachineFileSize, "a machine file", bytes,
                                  file.reason)) {
        file.key = "(file)";
        return file;
    }
    ++reads.documents;
    std::optional<JsonDocument> doc;
    try {
        doc.emplace(std::move(bytes));
    } catch (const JsonSyntaxError& e) {
        file.key = "(top level)";
        file.reason = std::string("not valid JSON: ") + e.what();
        return file;
    }
    if (!doc->root().is_object()) {
        file.key = "(top level)";
        file.reason = "expected an object";
        return file;
    }
    try {
        checkTopLevel(doc->root());
    } catch (const MachineFileError& e) {
        file.key = e.key();
        file.reason = e.what();
        return file;
    }
    file.document = std::move(doc);
    return file;
}

const MachineFileReads& machineFileReads() {
    return reads;
}

std::optional<SystemInformation> systemInformationOf(const MachineDocument& file,
                                                     const std::string& path, const char* provider,
                                                     bool& given) {
    return component<SystemInformation>(file, path, provider, "systemInformation",
                                        parseSystemInformation, given);
}

std::optional<HardwareAccess> hardwareAccessOf(const MachineDocument& file, const std::string& path,
                                               const char* provider, bool& given) {
    return component<HardwareAccess>(file, path, provider, "hardwareAccess", parseHardwareAccess,
                                     given);
}

std::optional<SystemInformation> loadSystemInformationSection(const std::string& path,
                                                              const char* provider, bool& given) {
    return systemInformationOf(readMachineDocument(path), path, provider, given);
}

std::optional<HardwareAccess> loadHardwareAccessSection(const std::string& path,
                                                        const char* provider, bool& given) {
    return hardwareAccessOf(readMachineDocument(path), path, provider, given);
}

std::optional<SystemInformation> loadSystemInformation(const std::string& path,
                                                       const char* provider) {
    bool given = false;
    return loadSystemInformationSection(path, provider, given);
}

std::optional<HardwareAccess> loadHardwareAccess(const std::string& path, const char* provider,
                                                 bool quiet) {
    bool given = false;
    return loadHardwareAccessSection(path, quiet ? nullptr : provider, given);
}

}  // namespace machine
