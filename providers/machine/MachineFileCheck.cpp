#include "providers/machine/MachineFileCheck.h"

#include "providers/machine/LimitedFile.h"
#include "providers/machine/MachineFile.h"

namespace machine {

std::string plainJsonMessage(const char* what) {
    std::string text = what ? what : "";
    if (text.rfind("[json.exception.", 0) == 0) {
        const std::size_t end = text.find("] ");
        if (end != std::string::npos) text.erase(0, end + 2);
    }
    return text;
}

bool readMachineFile(const std::string& path, std::string& bytes, std::string& reason) {
    return readLimitedFile(path, kMaxMachineFileSize, "a machine file", bytes, reason);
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
