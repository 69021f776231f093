#include "formats/smbios/SmbiosDump.h"

#include <cstdio>
#include <cstring>

#include "base/ByteOrder.h"
#include "formats/LimitedFile.h"
#include "formats/smbios/SmbiosSystemSlots.h"

namespace {

// The 64-bit entry point.
constexpr std::size_t kSm3Size = 0x18;
constexpr std::size_t kSm3Length = 0x06;
constexpr std::size_t kSm3TableMax = 0x0C;
constexpr std::size_t kSm3Address = 0x10;
// The 32-bit entry point and its intermediate "_DMI_" part.
constexpr std::size_t kSmMinSize = 0x1E;  // some firmware says 30 where 31 is meant
constexpr std::size_t kSmLength = 0x05;
constexpr std::size_t kSmDmiPart = 0x10;
// The "_DMI_" part, at its own offset 0 or at 16 in the 32-bit entry point.
constexpr std::size_t kDmiSize = 0x0F;
constexpr std::size_t kDmiTableLength = 0x06;
constexpr std::size_t kDmiAddress = 0x08;

std::string at(std::size_t offset, const std::string& what) {
    char text[32];
    std::snprintf(text, sizeof text, "offset 0x%zx: ", offset);
    return text + what;
}

bool checksumHolds(const std::uint8_t* data, std::size_t size) {
    std::uint8_t sum = 0;
    for (std::size_t i = 0; i < size; ++i) sum = static_cast<std::uint8_t>(sum + data[i]);
    return sum == 0;
}

// The length of the structures before and including the end-of-table structure (type 127),
// or 0 when the bytes end before one is whole.
std::size_t endOfTable(const std::uint8_t* table, std::size_t size) {
    constexpr std::uint8_t kEndOfTable = 127;
    std::size_t at = 0;
    while (size - at >= 4) {
        std::size_t formatted = table[at + 1];
        if (formatted < 4 || formatted > size - at) return 0;
        std::size_t next = at + formatted;
        while (next + 1 < size && !(table[next] == 0 && table[next + 1] == 0)) ++next;
        if (next + 1 >= size) return 0;
        next += 2;
        if (table[at] == kEndOfTable) return next;
        at = next;
    }
    return 0;
}

std::string hex(unsigned long long v) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%llx", v);
    return text;
}

// The table at `address`, `length` bytes long, or null with `error` set.
std::optional<std::vector<std::uint8_t>> tableAt(const std::uint8_t* data, std::size_t size,
                                                 std::uint64_t address, std::uint64_t length,
                                                 std::size_t addressField, std::string& error) {
    if (address > size) {
        error = at(addressField, "the table's address " + hex(address) + " is past the end of " +
                                     "the file (" + std::to_string(size) + " bytes)");
        return std::nullopt;
    }
    if (length > size - address) {
        error =
            at(address, "the table's length " + std::to_string(length) +
                            " runs past the end of the file (" + std::to_string(size) + " bytes)");
        return std::nullopt;
    }
    // A table that breaks is refused, as dmidecode stops at it: the slots after the break
    // cannot be found, and "no slots" would be a guess.
    if (const auto broken = smbios::tableBreak(data + address, static_cast<std::size_t>(length))) {
        error = at(address + broken->offset, "the DMI table is broken at its offset " +
                                                 hex(broken->offset) + ": " + broken->reason);
        return std::nullopt;
    }
    return std::vector<std::uint8_t>(data + address, data + address + length);
}

std::optional<std::vector<std::uint8_t>> dmiPart(const std::uint8_t* data, std::size_t size,
                                                 std::size_t part, std::string& error) {
    if (size < part + kDmiSize) {
        error = at(part, "the \"_DMI_\" entry point is cut short");
        return std::nullopt;
    }
    if (std::memcmp(data + part, "_DMI_", 5) != 0) {
        error = at(part, "no \"_DMI_\" anchor where the entry point has it");
        return std::nullopt;
    }
    if (!checksumHolds(data + part, kDmiSize)) {
        error = at(part, "the \"_DMI_\" entry point's checksum does not hold");
        return std::nullopt;
    }
    return tableAt(data, size, le::get32(data, part + kDmiAddress),
                   le::get16(data, part + kDmiTableLength), part + kDmiAddress, error);
}

}  // namespace

std::optional<std::vector<std::uint8_t>> smbiosTableFromDump(const std::uint8_t* data,
                                                             std::size_t size, std::string& error) {
    error.clear();
    if (!data) size = 0;
    if (size >= 5 && std::memcmp(data, "_SM3_", 5) == 0) {
        if (size < kSm3Size) {
            error = at(0, "the \"_SM3_\" entry point is cut short (" + std::to_string(size) +
                              " bytes, 24 needed)");
            return std::nullopt;
        }
        std::size_t entryLength = data[kSm3Length];
        if (entryLength < kSm3Size || entryLength > size) {
            error = at(kSm3Length,
                       "entry point length " + std::to_string(entryLength) + " is out of range");
            return std::nullopt;
        }
        if (!checksumHolds(data, entryLength)) {
            error = at(0, "the \"_SM3_\" entry point's checksum does not hold");
            return std::nullopt;
        }
        std::uint64_t address = std::uint64_t{le::get32(data, kSm3Address)} |
                                (std::uint64_t{le::get32(data, kSm3Address + 4)} << 32);
        // The 64-bit entry point gives the table's maximum size; a shorter table ends with
        // its end-of-table structure.
        std::uint64_t tableSize = le::get32(data, kSm3TableMax);
        if (address <= size && tableSize > size - address)
            if (std::size_t whole = endOfTable(data + address, size - address)) tableSize = whole;
        return tableAt(data, size, address, tableSize, kSm3Address, error);
    }
    if (size >= 4 && std::memcmp(data, "_SM_", 4) == 0) {
        if (size < kSmMinSize) {
            error = at(0, "the \"_SM_\" entry point is cut short (" + std::to_string(size) +
                              " bytes, 31 needed)");
            return std::nullopt;
        }
        std::size_t length = data[kSmLength];
        if (length < kSmMinSize || length > size) {
            error =
                at(kSmLength, "entry point length " + std::to_string(length) + " is out of range");
            return std::nullopt;
        }
        if (!checksumHolds(data, length)) {
            error = at(0, "the \"_SM_\" entry point's checksum does not hold");
            return std::nullopt;
        }
        return dmiPart(data, size, kSmDmiPart, error);
    }
    if (size >= 5 && std::memcmp(data, "_DMI_", 5) == 0) return dmiPart(data, size, 0, error);
    error = at(0, "no SMBIOS entry point (\"_SM3_\", \"_SM_\" or \"_DMI_\")");
    return std::nullopt;
}

std::optional<std::vector<std::uint8_t>> readSmbiosDump(const std::string& path,
                                                        std::string& error) {
    std::string bytes;
    if (!formats::readLimitedFile(path, kMaxSmbiosDumpSize, "an SMBIOS dump", bytes, error))
        return std::nullopt;
    return smbiosTableFromDump(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(),
                               error);
}

std::optional<std::vector<std::uint8_t>> loadSmbiosDump(const std::string& path,
                                                        const char* provider) {
    std::string error;
    std::optional<std::vector<std::uint8_t>> table = readSmbiosDump(path, error);
    if (!table) {
        std::fprintf(stderr, "%s: SMBIOS dump %s: %s\n", provider, path.c_str(), error.c_str());
        std::fflush(stderr);
    }
    return table;
}
