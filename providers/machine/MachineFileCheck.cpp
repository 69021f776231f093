#include "providers/machine/MachineFileCheck.h"

#include <filesystem>
#include <fstream>

namespace machine {

namespace {

const char* kindOf(const std::filesystem::file_status& status) {
    switch (status.type()) {
        case std::filesystem::file_type::directory:
            return "a folder";
        case std::filesystem::file_type::character:
            return "a character device";
        case std::filesystem::file_type::block:
            return "a block device";
        case std::filesystem::file_type::fifo:
            return "a pipe";
        case std::filesystem::file_type::socket:
            return "a socket";
        default:
            return "not a regular file";
    }
}

}  // namespace

std::string plainJsonMessage(const char* what) {
    std::string text = what ? what : "";
    if (text.rfind("[json.exception.", 0) == 0) {
        const std::size_t end = text.find("] ");
        if (end != std::string::npos) text.erase(0, end + 2);
    }
    return text;
}

bool readMachineFile(const std::string& path, std::string& bytes, std::string& reason) {
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    if (ec || status.type() == std::filesystem::file_type::not_found) {
        reason = "does not exist";
        return false;
    }
    if (status.type() != std::filesystem::file_type::regular) {
        reason = std::string("is ") + kindOf(status) + ", not a machine file";
        if (status.type() == std::filesystem::file_type::unknown) reason = "is not a regular file";
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        reason = "cannot be read";
        return false;
    }
    // One byte beyond the limit tells a file that is too large, whatever its size claims.
    bytes.assign(kMachineFileLimit + 1, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (in.bad()) {
        bytes.clear();
        reason = "cannot be read";
        return false;
    }
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    if (bytes.size() > kMachineFileLimit) {
        bytes.clear();
        reason = "is larger than 16 MiB (16777216 bytes), the most a machine file may hold";
        return false;
    }
    return true;
}

MachineFileCheck checkMachineFile(const std::string& path) {
    MachineFileCheck check;
    std::string bytes;
    if (!readMachineFile(path, bytes, check.reason)) {
        check.key = "(file)";
        return check;
    }
    if (bytes.find_first_not_of(" \t\r\n") == std::string::npos) {
        check.key = "(file)";
        check.reason = "is empty";
        return check;
    }
    Json doc;
    try {
        doc = Json::parse(bytes);
    } catch (const Json::exception& e) {
        check.key = "(top level)";
        check.reason = "not valid JSON: " + plainJsonMessage(e.what());
        return check;
    }
    if (!doc.is_object()) {
        check.key = "(top level)";
        check.reason = "expected an object";
        return check;
    }
    const char* name = "systemInformation";
    try {
        if (const Json* value = member(doc, name))
            check.systemInformation = parseSystemInformation(*value, name);
        name = "hardwareAccess";
        if (const Json* value = member(doc, name))
            check.hardwareAccess = parseHardwareAccess(*value, name);
    } catch (const MachineFileError& e) {
        check.key = e.key();
        check.reason = e.what();
        return check;
    } catch (const Json::exception& e) {
        check.key = name;
        check.reason = plainJsonMessage(e.what());
        return check;
    }
    check.ok = true;
    return check;
}

}  // namespace machine
