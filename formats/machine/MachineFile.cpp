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

// The file's bytes, at most kMaxMachineFileSize of them; false after reporting why not.
bool readBounded(const std::string& path, const char* provider, std::string& bytes) {
    std::string reason;
    if (readLimitedFile(path, kMaxMachineFileSize, "a machine file", bytes, reason)) return true;
    report(provider, path, "(file)", reason);
    return false;
}

// The parsed document, or none after reporting why there is none. A file with a key the
// contract does not know at the top level is refused whole: the key may be a misspelt
// component, and answering without it would describe another machine.
std::optional<JsonDocument> document(const std::string& path, const char* provider) {
    std::string bytes;
    if (!readBounded(path, provider, bytes)) return std::nullopt;
    std::optional<JsonDocument> doc;
    try {
        doc.emplace(std::move(bytes));
    } catch (const JsonSyntaxError& e) {
        report(provider, path, "(top level)", std::string("not valid JSON: ") + e.what());
        return std::nullopt;
    }
    if (!doc->root().is_object()) {
        report(provider, path, "(top level)", "expected an object");
        return std::nullopt;
    }
    try {
        checkTopLevel(doc->root());
    } catch (const MachineFileError& e) {
        report(provider, path, e.key(), e.what());
        return std::nullopt;
    }
    return doc;
}

template <typename Model, typename Parse>
std::optional<Model> component(const std::string& path, const char* provider, const char* name,
                               Parse parse, bool& given) {
    given = true;
    std::optional<JsonDocument> doc = document(path, provider);
    if (!doc) return std::nullopt;
    const std::optional<Json> value = member(doc->root(), name);
    if (!value) {
        given = false;
        return std::nullopt;
    }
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

std::optional<SystemInformation> loadSystemInformationSection(const std::string& path,
                                                              const char* provider, bool& given) {
    return component<SystemInformation>(path, provider, "systemInformation", parseSystemInformation,
                                        given);
}

std::optional<HardwareAccess> loadHardwareAccessSection(const std::string& path,
                                                        const char* provider, bool& given) {
    return component<HardwareAccess>(path, provider, "hardwareAccess", parseHardwareAccess, given);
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
