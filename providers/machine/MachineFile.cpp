#include "providers/machine/MachineFile.h"

#include <cstdio>
#include <fstream>
#include <sstream>

namespace machine {

namespace {

void report(const char* provider, const std::string& path, const std::string& key,
            const std::string& reason) {
    if (!provider) return;
    std::fprintf(stderr, "%s: machine file %s: %s: %s\n", provider, path.c_str(), key.c_str(),
                 reason.c_str());
    std::fflush(stderr);
}

// The parsed document, or null after reporting why there is none.
std::optional<Json> document(const std::string& path, const char* provider) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        report(provider, path, "(file)", "cannot be read");
        return std::nullopt;
    }
    std::ostringstream s;
    s << in.rdbuf();
    Json doc;
    try {
        doc = Json::parse(s.str());
    } catch (const Json::exception& e) {
        report(provider, path, "(top level)", std::string("not valid JSON: ") + e.what());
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
                               Parse parse) {
    std::optional<Json> doc = document(path, provider);
    if (!doc) return std::nullopt;
    const Json* value = member(*doc, name);
    if (!value) return std::nullopt;
    try {
        return parse(*value, std::string(name));
    } catch (const MachineFileError& e) {
        report(provider, path, e.key(), e.what());
    } catch (const Json::exception& e) {
        report(provider, path, name, e.what());
    }
    return std::nullopt;
}

}  // namespace

std::optional<SystemInformation> loadSystemInformation(const std::string& path,
                                                       const char* provider) {
    return component<SystemInformation>(path, provider, "systemInformation",
                                        parseSystemInformation);
}

std::optional<HardwareAccess> loadHardwareAccess(const std::string& path, const char* provider,
                                                 bool quiet) {
    return component<HardwareAccess>(path, quiet ? nullptr : provider, "hardwareAccess",
                                     parseHardwareAccess);
}

}  // namespace machine
