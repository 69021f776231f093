#include "tools/smbiosdump/SmbiosDump.h"

#include <optional>

#include "formats/machine/JsonFields.h"

namespace smbiosdump {

namespace {

constexpr std::uint8_t kMajor = 3;
constexpr std::uint8_t kMinor = 2;
constexpr std::uint8_t kEntryPointRevision = 1;

void put32(std::vector<std::uint8_t>& b, std::size_t at, std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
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
    std::optional<machine::JsonDocument> doc;
    try {
        doc.emplace(json);
    } catch (const machine::JsonSyntaxError&) {
    }
    if (!doc || !doc->root().is_object()) {
        error = "not a JSON object";
        return false;
    }
    const std::optional<machine::Json> system = machine::member(doc->root(), "systemInformation");
    const std::optional<machine::Json> smbios =
        system && system->is_object() ? machine::member(*system, "smbiosTable") : std::nullopt;
    if (!smbios) {
        error = "systemInformation.smbiosTable: absent";
        return false;
    }
    try {
        table = machine::hexByteParts(*smbios, "systemInformation.smbiosTable");
    } catch (const machine::MachineFileError& e) {
        error = e.key() + ": " + e.what();
        return false;
    }
    return true;
}

}  // namespace smbiosdump
