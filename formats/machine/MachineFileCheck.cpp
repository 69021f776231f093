#include "formats/machine/MachineFileCheck.h"

#include "formats/LimitedFile.h"
#include "formats/machine/MachineFile.h"

namespace machine {

bool readMachineFile(const std::string& path, std::string& bytes, std::string& reason) {
    return formats::readLimitedFile(path, kMaxMachineFileSize, "a machine file", bytes, reason);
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
    std::optional<JsonDocument> doc;
    try {
        doc.emplace(std::move(bytes));
    } catch (const JsonSyntaxError& e) {
        check.key = "(top level)";
        check.reason = std::string("not valid JSON: ") + e.what();
        return check;
    }
    const Json root = doc->root();
    if (!root.is_object()) {
        check.key = "(top level)";
        check.reason = "expected an object";
        return check;
    }
    try {
        checkTopLevel(root);
        if (const std::optional<Json> value = member(root, "systemInformation"))
            check.systemInformation = parseSystemInformation(*value, "systemInformation");
        if (const std::optional<Json> value = member(root, "hardwareAccess"))
            check.hardwareAccess = parseHardwareAccess(*value, "hardwareAccess");
    } catch (const MachineFileError& e) {
        check.key = e.key();
        check.reason = e.what();
        return check;
    }
    check.describesNothing = !check.systemInformation && !check.hardwareAccess;
    check.ok = true;
    return check;
}

}  // namespace machine
