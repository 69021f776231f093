#include "tools/smbiosdump/SmbiosDump.h"

#include <nlohmann/json.hpp>

namespace smbiosdump {

namespace {

constexpr std::uint8_t kMajor = 3;
constexpr std::uint8_t kMinor = 2;
constexpr std::uint8_t kEntryPointRevision = 1;

void put32(std::vector<std::uint8_t>& b, std::size_t at, std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

bool hexInto(const nlohmann::json& value, std::vector<std::uint8_t>& out) {
    if (!value.is_string()) return false;
    const std::string s = value.get<std::string>();
    auto digit = [](char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    for (std::size_t i = 0; i < s.size();) {
        if (s[i] == ' ' || s[i] == '\t') {
            ++i;
            continue;
        }
        int hi = digit(s[i]);
        int lo = i + 1 < s.size() ? digit(s[i + 1]) : -1;
        if (hi < 0 || lo < 0) return false;
        out.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
        i += 2;
    }
    return true;
}

}  // namespace

std::vector<std::uint8_t> dumpFile(const std::vector<std::uint8_t>& table) {
    std::vector<std::uint8_t> file(kTableOffset, 0);
    const char anchor[] = "_SM3_";
    for (int i = 0; i < 5; ++i) file[i] = static_cast<std::uint8_t>(anchor[i]);
    file[0x06] = kEntryPointLength;
    file[0x07] = kMajor;
    file[0x08] = kMinor;
    file[0x09] = 0;  // docrev
    file[0x0A] = kEntryPointRevision;
    put32(file, 0x0C, table.size(), 4);  // the table's maximum size
    put32(file, 0x10, kTableOffset, 8);  // its address: where it follows in the file
    std::uint8_t sum = 0;
    for (std::size_t i = 0; i < kEntryPointLength; ++i)
        sum = static_cast<std::uint8_t>(sum + file[i]);
    file[0x05] = static_cast<std::uint8_t>(0x100 - sum);
    file.insert(file.end(), table.begin(), table.end());
    return file;
}

bool machineFileTable(const std::string& json, std::vector<std::uint8_t>& table,
                      std::string& error) {
    nlohmann::json doc = nlohmann::json::parse(json, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) {
        error = "not a JSON object";
        return false;
    }
    if (!doc.contains("systemInformation") || !doc["systemInformation"].is_object() ||
        !doc["systemInformation"].contains("smbiosTable")) {
        error = "systemInformation.smbiosTable: absent";
        return false;
    }
    const nlohmann::json& t = doc["systemInformation"]["smbiosTable"];
    bool ok = true;
    if (t.is_array())
        for (const auto& part : t) ok = ok && hexInto(part, table);
    else
        ok = hexInto(t, table);
    if (!ok) error = "systemInformation.smbiosTable: not hexadecimal digit pairs";
    return ok;
}

}  // namespace smbiosdump
