/*
 * The constructor walks the bag file once and keeps the raw bytes of each row and index record in
 * a map, keyed by group and row number. The accessors decode from that map on each call and never
 * go back to the file. A bag that fails to load keeps an empty map, so its lookups find nothing
 * and error() says why.
 */
#include "tests/support/BagRows.h"

#include "base/ByteOrder.h"
#include "host/bag/BagReader.h"
#include "tests/support/TestEnvironment.h"

namespace bagrows {

namespace {

// Three 32-bit fields: tag, expiry and attribute count.
constexpr std::size_t kRowHeaderSize = 12;
// A 32-bit id, a 32-bit length that counts this header too, and a 16-bit type; the value follows.
constexpr std::size_t kAttributeHeaderSize = 10;
constexpr std::uint16_t kIndexRow = 0xFFFF;

}  // namespace

std::uint32_t Row::integer(std::uint16_t id) const {
    auto it = attributes.find(id);
    // The marker stands only for a missing attribute; one that is present but holds text gives 0.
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
    // The record store as the host's reader walks it, from the file's bytes.
    host::BagDocument document;
    host::BagReadOptions storeOnly;
    storeOnly.decodeDmi = false;
    if (!host::readBag(path, document, error_, storeOnly)) return;
    // One reported problem rejects the whole bag, before any record is stored.
    if (!document.problems.empty()) {
        error_ = path + ": " + document.problems.front();
        return;
    }
    // The entries carry offsets into the file, so its bytes are needed to cut the records out.
    const std::string file = testsupport::readFile(path);
    for (const host::BagEntry& e : document.store.entries)
        if (e.state == host::BagEntryState::Record)
            records_[e.key] = file.substr(e.offset, e.length);
    ok_ = true;
}

std::optional<Row> Bag::row(std::uint16_t group, std::uint16_t rowNumber) const {
    // The group is the high half of the key: group 36, row 2 is 0x00240002.
    auto it = records_.find((static_cast<std::uint32_t>(group) << 16) | rowNumber);
    if (it == records_.end()) return std::nullopt;
    const std::string& bytes = it->second;
    if (bytes.size() < kRowHeaderSize) return std::nullopt;
    Row row;
    row.tag = le::get32(bytes.data(), 0);
    row.expiry = le::get32(bytes.data(), 4);
    const std::uint32_t count = le::get32(bytes.data(), 8);
    std::size_t pos = kRowHeaderSize;
    for (std::uint32_t i = 0; i < count; ++i) {
        if (pos + kAttributeHeaderSize > bytes.size()) return std::nullopt;
        const std::uint32_t length = le::get32(bytes.data(), pos + 4);
        // A length below the header's size is refused; a zero would otherwise leave pos on the
        // same attribute for every remaining round.
        if (length < kAttributeHeaderSize || pos + length > bytes.size()) return std::nullopt;
        Attribute a;
        a.type = le::get16(bytes.data(), pos + 8);
        if (a.type == 7 || a.type == 8) {
            const std::uint32_t n = le::get32(bytes.data(), pos + 10);
            // Text starts 14 bytes in, after its own length field, so 5 characters need an
            // attribute of at least 19 bytes.
            if (14 + static_cast<std::size_t>(n) > length) return std::nullopt;
            a.text = bytes.substr(pos + 14, n);
        } else if (length >= 14) {
            a.integer = le::get32(bytes.data(), pos + 10);
        }
        // Only the low 16 bits of the stored id are kept, and a repeated id replaces the earlier
        // attribute.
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
    // An index too short for its header gives an empty map, which callers can tell from the
    // nullopt of a missing index.
    if (bytes.size() < 8) return nodes;
    const std::uint32_t count = le::get32(bytes.data(), 0);
    // Nodes of 8 bytes follow an 8-byte header, tag first and row 2 bytes later. A count larger
    // than the record stops at the last whole node: 24 bytes hold two, whatever the count says.
    for (std::uint32_t i = 0; i < count && 8 + 8 * (i + 1) <= bytes.size(); ++i)
        nodes[le::get16(bytes.data(), 8 + 8 * i)] = le::get16(bytes.data(), 10 + 8 * i);
    return nodes;
}

std::map<std::uint16_t, Row> Bag::rows(std::uint16_t group, std::string& problems) const {
    std::map<std::uint16_t, Row> decoded;
    for (std::uint16_t number : rowsOf(group)) {
        // Failures are appended to the caller's string, which is not cleared here.
        if (std::optional<Row> r = row(group, number))
            decoded[number] = *r;
        else
            problems += "row " + std::to_string(number) + " cannot be decoded; ";
    }
    return decoded;
}

std::set<std::uint16_t> Bag::rowsOf(std::uint16_t group) const {
    std::set<std::uint16_t> rows;
    for (const auto& [key, bytes] : records_)
        if ((key >> 16) == group && (key & 0xFFFF) != kIndexRow)
            rows.insert(static_cast<std::uint16_t>(key & 0xFFFF));
    return rows;
}

}  // namespace bagrows
