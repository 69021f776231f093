#include "formats/smbios/SmbiosRecording.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "base/ByteOrder.h"

namespace smbios {

namespace {

constexpr std::size_t kHeader = 4;  // type, length, handle
constexpr std::size_t kUuidSize = 16;
constexpr std::uint8_t kEndOfTable = 127;
constexpr std::size_t kTableAddress = 32;

constexpr std::array<BlankedField, 10> kBlanked{{
    {1, 0x07, true},   // System Information: Serial Number
    {1, 0x08, false},  // UUID
    {2, 0x07, true},   // Base Board: Serial Number
    {2, 0x08, true},   // Asset Tag
    {3, 0x07, true},   // Chassis: Serial Number
    {3, 0x08, true},   // Asset Tag Number
    {4, 0x20, true},   // Processor: Serial Number
    {4, 0x21, true},   // Asset Tag
    {17, 0x18, true},  // Memory Device: Serial Number
    {17, 0x19, true},  // Asset Tag
}};

struct Structure {
    std::size_t at = 0;       // its first byte
    std::size_t strings = 0;  // its first string
    std::size_t end = 0;      // one past its double NUL
};

// The structures whole in `table`, up to and including the end-of-table structure.
std::vector<Structure> structures(const std::vector<std::uint8_t>& table) {
    std::vector<Structure> found;
    std::size_t at = 0;
    while (table.size() - at >= kHeader) {
        const std::size_t formatted = table[at + 1];
        if (formatted < kHeader || formatted > table.size() - at) break;
        std::size_t next = at + formatted;
        while (next + 1 < table.size() && !(table[next] == 0 && table[next + 1] == 0)) ++next;
        if (next + 1 >= table.size()) break;
        found.push_back({at, at + formatted, next + 2});
        if (table[at] == kEndOfTable) break;
        at = next + 2;
    }
    return found;
}

// Overwrites string `index` (from 1) of the structure with 'X'; false when it has no such
// string.
bool blankString(std::vector<std::uint8_t>& table, const Structure& s, std::uint8_t index) {
    if (index == 0) return false;
    std::size_t at = s.strings;
    for (std::uint8_t n = 1; at + 1 < s.end; ++n) {
        std::size_t end = at;
        while (end < s.end && table[end] != 0) ++end;
        if (end == at) return false;  // the empty string that ends the set
        if (n == index) {
            std::fill(table.begin() + static_cast<std::ptrdiff_t>(at),
                      table.begin() + static_cast<std::ptrdiff_t>(end), std::uint8_t{'X'});
            return true;
        }
        at = end + 1;
    }
    return false;
}

void setChecksum(std::vector<std::uint8_t>& file, std::size_t from, std::size_t size,
                 std::size_t at) {
    file[at] = 0;
    std::uint8_t sum = 0;
    for (std::size_t i = from; i < from + size; ++i) sum = static_cast<std::uint8_t>(sum + file[i]);
    file[at] = static_cast<std::uint8_t>(0x100 - sum);
}

}  // namespace

std::size_t blankSerials(std::vector<std::uint8_t>& table) {
    std::size_t blanked = 0;
    for (const Structure& s : structures(table)) {
        const std::uint8_t type = table[s.at];
        const std::size_t formatted = s.strings - s.at;
        for (const BlankedField& f : kBlanked) {
            if (f.type != type) continue;
            if (f.string) {
                if (f.field < formatted && blankString(table, s, table[s.at + f.field])) ++blanked;
            } else if (f.field + kUuidSize <= formatted) {
                std::fill_n(table.begin() + static_cast<std::ptrdiff_t>(s.at + f.field), kUuidSize,
                            std::uint8_t{0});
                ++blanked;
            }
        }
    }
    return blanked;
}

std::vector<std::uint8_t> smbiosDumpBin(const std::vector<std::uint8_t>& table,
                                        SmbiosVersion version) {
    std::vector<std::uint8_t> file(kTableAddress, 0);
    if (version.major == 0) version = {2, 0, 0};
    // The 32-bit entry point cannot give a table of more than 65,535 bytes.
    if (version.major >= 3 || table.size() > 0xFFFF) {
        std::memcpy(file.data(), "_SM3_", 5);
        file[0x06] = 0x18;  // entry point length
        file[0x07] = version.major;
        file[0x08] = version.minor;
        file[0x09] = version.docrev;
        file[0x0A] = 1;  // entry point revision
        le::put32(file.data(), 0x0C, static_cast<std::uint32_t>(table.size()));
        le::put32(file.data(), 0x10, static_cast<std::uint32_t>(kTableAddress));
        setChecksum(file, 0, 0x18, 0x05);
    } else {
        const std::vector<Structure> all = structures(table);
        std::size_t largest = 0;
        for (const Structure& s : all) largest = std::max(largest, s.end - s.at);
        std::memcpy(file.data(), "_SM_", 4);
        file[0x05] = 0x1F;  // entry point length
        file[0x06] = version.major;
        file[0x07] = version.minor;
        le::put16(file.data(), 0x08,
                  static_cast<std::uint16_t>(std::min<std::size_t>(largest, 0xFFFF)));
        std::memcpy(file.data() + 0x10, "_DMI_", 5);
        le::put16(file.data(), 0x16,
                  static_cast<std::uint16_t>(std::min<std::size_t>(table.size(), 0xFFFF)));
        le::put32(file.data(), 0x18, kTableAddress);
        le::put16(file.data(), 0x1C,
                  static_cast<std::uint16_t>(std::min<std::size_t>(all.size(), 0xFFFF)));
        file[0x1E] = static_cast<std::uint8_t>(version.major << 4 | (version.minor & 0x0F));
        setChecksum(file, 0x10, 0x0F, 0x15);
        setChecksum(file, 0, 0x1F, 0x04);
    }
    file.insert(file.end(), table.begin(), table.end());
    return file;
}

}  // namespace smbios
