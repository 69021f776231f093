#include "providers/machine/MachineFile.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace machine {

namespace {

void report(const char* provider, const std::string& path, const std::string& key,
            const std::string& reason) {
    if (!provider) return;
    std::fprintf(stderr, "%s: machine file %s: %s: %s\n", provider, path.c_str(), key.c_str(),
                 reason.c_str());
    std::fflush(stderr);
}

// The file's bytes, at most kMaxMachineFileSize of them; false after reporting why not. A
// regular file is measured before it is read, anything else (a device, a pipe) is read no
// further than one byte past the limit.
bool readBounded(const std::string& path, const char* provider, std::string& bytes) {
    std::error_code ec;
    const std::filesystem::file_status status = std::filesystem::status(path, ec);
    if (!ec && std::filesystem::is_directory(status)) {
        report(provider, path, "(file)", "is a directory");
        return false;
    }
    if (!ec && std::filesystem::is_regular_file(status)) {
        const std::uintmax_t size = std::filesystem::file_size(path, ec);
        if (!ec && size > kMaxMachineFileSize) {
            report(provider, path, "(file)",
                   "larger than the limit of 16 MiB (" + std::to_string(size) + " bytes)");
            return false;
        }
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        report(provider, path, "(file)", "cannot be read");
        return false;
    }
    bytes.clear();
    char chunk[65536];
    while (in && bytes.size() <= kMaxMachineFileSize) {
        in.read(chunk, sizeof chunk);
        bytes.append(chunk, static_cast<std::size_t>(in.gcount()));
    }
    if (bytes.size() > kMaxMachineFileSize) {
        report(provider, path, "(file)", "larger than the limit of 16 MiB");
        return false;
    }
    if (in.bad()) {
        report(provider, path, "(file)", "cannot be read");
        return false;
    }
    return true;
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
