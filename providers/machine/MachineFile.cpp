#include "providers/machine/MachineFile.h"

#include <cstdio>

#include "providers/machine/LimitedFile.h"

namespace machine {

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

// The parsed document, or null after reporting why there is none.
std::optional<Json> document(const std::string& path, const char* provider) {
    std::string bytes;
    if (!readBounded(path, provider, bytes)) return std::nullopt;
    Json doc;
    try {
        doc = Json::parse(bytes);
    } catch (const Json::exception& e) {
        report(provider, path, "(top level)", std::string("not valid JSON: ") + e.what());
        return std::nullopt;
    } catch (const std::exception& e) {
        report(provider, path, "(top level)", std::string("cannot be parsed: ") + e.what());
        return std::nullopt;
    }
    if (!doc.is_object()) {
        report(provider, path, "(top level)", "expected an object");
        return std::nullopt;
    }
    return doc;
}

template <typename Model, typename Parse>
std::optional<Model> component(const std::string& path, const char* provider, const char* name,
                               Parse parse, bool& given) {
    given = true;
    std::optional<Json> doc = document(path, provider);
    if (!doc) return std::nullopt;
    const Json* value = member(*doc, name);
    if (!value) {
        given = false;
        return std::nullopt;
    }
    try {
        return parse(*value, std::string(name));
    } catch (const MachineFileError& e) {
        report(provider, path, e.key(), e.what());
    } catch (const Json::exception& e) {
        report(provider, path, name, e.what());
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
