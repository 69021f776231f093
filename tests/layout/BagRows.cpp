/*
 * Loads a bag file, a store of records under 32-bit keys, so that tests can check the rows in it.
 * The constructor walks the chain of index blocks and copies each record into records_; the row
 * methods decode those copies and do not read the file again. A key holds the group in its upper
 * 16 bits and the row number in its lower 16, where 0xFFFF marks the group's row index. Callers
 * check ok() first, since a load that stops early keeps the records copied so far.
 */
#include "tests/layout/BagRows.h"

#include <set>

#include "framework/ByteOrder.h"
#include "tests/support/TestEnvironment.h"

namespace bagrows {

namespace {

constexpr std::uint32_t kMagic = 0xFE348911;
constexpr std::size_t kHeaderSize = 16;
constexpr std::uint32_t kNoKey = 0xFFFFFFFF;
constexpr std::size_t kRowHeaderSize = 12;
constexpr std::size_t kAttributeHeaderSize = 10;
constexpr std::uint16_t kIndexRow = 0xFFFF;

}  // namespace

std::uint32_t Row::integer(std::uint16_t id) const {
    auto it = attributes.find(id);
    // A missing attribute gives a conspicuous value, so a test expecting 0 does not pass by
    // accident.
    return it == attributes.end() ? 0xDEADBEEF : it->second.integer;
}

std::string Row::text(std::uint16_t id) const {
    auto it = attributes.find(id);
    return it == attributes.end() ? "<absent>" : it->second.text;
}

Bag::Bag(const std::string& path) {
    if (!testsupport::fileExists(path)) {
        error_ = "no bag file at " + path;
        return;
    }
    const std::string file = testsupport::readFile(path);
    auto at = [&](std::size_t offset) { return le::get32(file.data(), offset); };
    if (file.size() < kHeaderSize || at(4) != kMagic) {
        error_ = "not a bag file: " + path;
        return;
    }
    const std::uint32_t perBlock = at(8);
    // A block is the next block's offset, then entries of key, offset and length: 10 entries take
    // 124 bytes.
    const std::size_t blockSize = 4 + 12 * static_cast<std::size_t>(perBlock);
    std::set<std::uint32_t> visited;
    for (std::uint32_t block = at(12); block != 0; block = at(block)) {
        // An offset met twice means the chain loops, and the walk would never reach the closing 0.
        if (!visited.insert(block).second || block + blockSize > file.size()) {
            error_ = "broken index chain";
            return;
        }
        for (std::uint32_t i = 0; i < perBlock; ++i) {
            const std::size_t entry = block + 4 + 12 * static_cast<std::size_t>(i);
            const std::uint32_t key = at(entry), offset = at(entry + 4), length = at(entry + 8);
            if (key == kNoKey || offset == 0) continue;
            if (static_cast<std::size_t>(offset) + length > file.size()) {
                error_ = "record past the end of the file";
                return;
            }
            records_[key] = file.substr(offset, length);
        }
    }
    ok_ = true;
}

// Attributes follow the 12-byte row header, each with its id, a length that counts its own header,
// and a type. One that does not fit makes the whole row nullopt.
std::optional<Row> Bag::row(std::uint16_t group, std::uint16_t rowNumber) const {
    auto it = records_.find((static_cast<std::uint32_t>(group) << 16) | rowNumber);
    if (it == records_.end()) return std::nullopt;
    const std::string& bytes = it->second;
    if (bytes.size() < kRowHeaderSize) return std::nullopt;
    Row row;
    row.expiry = le::get32(bytes.data(), 4);
    const std::uint32_t count = le::get32(bytes.data(), 8);
    std::size_t pos = kRowHeaderSize;
    for (std::uint32_t i = 0; i < count; ++i) {
        if (pos + kAttributeHeaderSize > bytes.size()) return std::nullopt;
        const std::uint32_t length = le::get32(bytes.data(), pos + 4);
        if (length < kAttributeHeaderSize || pos + length > bytes.size()) return std::nullopt;
        Attribute a;
        a.type = le::get16(bytes.data(), pos + 8);
        // These types hold a character count at 10 and the text from 14, so 5 characters need a
        // length of at least 19.
        if (a.type == 7 || a.type == 8) {
            const std::uint32_t n = le::get32(bytes.data(), pos + 10);
            if (14 + static_cast<std::size_t>(n) > length) return std::nullopt;
            a.text = bytes.substr(pos + 14, n);
        } else if (length >= 14) {
            a.integer = le::get32(bytes.data(), pos + 10);
        }
        row.attributes[static_cast<std::uint16_t>(le::get32(bytes.data(), pos))] = a;
        pos += length;
    }
    return row;
}

std::optional<std::map<std::uint16_t, std::uint16_t>> Bag::rowIndex(std::uint16_t group) const {
    auto it = records_.find((static_cast<std::uint32_t>(group) << 16) | kIndexRow);
    if (it == records_.end()) return std::nullopt;
    const std::string& bytes = it->second;
    std::map<std::uint16_t, std::uint16_t> nodes;
    if (bytes.size() < 8) return nodes;
    const std::uint32_t count = le::get32(bytes.data(), 0);
    // Stops at the record's end even if count is larger: 24 bytes yield at most two 8-byte
    // entries.
    for (std::uint32_t i = 0; i < count && 8 + 8 * (i + 1) <= bytes.size(); ++i)
        nodes[le::get16(bytes.data(), 8 + 8 * i)] = le::get16(bytes.data(), 10 + 8 * i);
    return nodes;
}

std::set<std::uint16_t> Bag::rowsOf(std::uint16_t group) const {
    std::set<std::uint16_t> rows;
    // The index record shares the group's key range but is no row, so it is left out.
    for (const auto& [key, bytes] : records_)
        if ((key >> 16) == group && (key & 0xFFFF) != kIndexRow)
            rows.insert(static_cast<std::uint16_t>(key & 0xFFFF));
    return rows;
}

}  // namespace bagrows
