#include "host/bag/BagDmiRows.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>

#include "base/ByteOrder.h"
#include "contracts/DmiRecords.h"
#include "host/bag/DmiGroups.h"
#include "host/text/ReportText.h"

namespace host {

namespace {

using dmirecord::kNoTag;

std::string tagText(std::uint16_t tag) {
    return tag == kNoTag ? "none" : std::to_string(tag);
}

std::uint32_t minimumLength(std::uint16_t type) {
    switch (type) {
        case dmirecord::kTypeCounter:
        case dmirecord::kTypeGauge:
        case dmirecord::kTypeInteger:
            return dmirecord::kAttrValue + 4;
        case dmirecord::kTypeCounter64:
        case dmirecord::kTypeInteger64:
            return dmirecord::kAttrValue + 8;
        case dmirecord::kTypeOctetString:
        case dmirecord::kTypeDisplayString:
            return dmirecord::kAttrStringBytes;
        case dmirecord::kTypeDate:
            return dmirecord::kAttrValue + dmirecord::kDateTextLength;
        default:
            return dmirecord::kAttrHeaderSize;
    }
}

std::string printable(const unsigned char* p, std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s.push_back(static_cast<char>(p[i]));
    return s;
}

DmiAttribute decodeAttribute(const unsigned char* p, std::uint32_t length) {
    DmiAttribute a;
    a.id = le::get32(p, dmirecord::kAttrId);
    a.length = length;
    a.type = le::get16(p, dmirecord::kAttrType);
    a.typeName = dmiTypeName(a.type);
    a.wellFormed = length >= minimumLength(a.type);
    if (!a.wellFormed) return a;
    const unsigned char* v = p + dmirecord::kAttrValue;
    switch (a.type) {
        case dmirecord::kTypeCounter:
        case dmirecord::kTypeGauge:
            a.isNumber = true;
            a.number = le::get32(v, 0);
            break;
        case dmirecord::kTypeInteger:
            a.isNumber = true;
            a.isSigned = true;
            a.number = static_cast<std::uint64_t>(
                static_cast<std::int64_t>(static_cast<std::int32_t>(le::get32(v, 0))));
            break;
        case dmirecord::kTypeCounter64:
        case dmirecord::kTypeInteger64:
            a.isNumber = true;
            a.isSigned = a.type == dmirecord::kTypeInteger64;
            a.number = le::get32(v, 0) | (static_cast<std::uint64_t>(le::get32(v, 4)) << 32);
            break;
        case dmirecord::kTypeOctetString:
        case dmirecord::kTypeDisplayString: {
            const std::uint64_t n = le::get32(v, 0);
            if (dmirecord::kAttrStringBytes + n > length) {
                a.wellFormed = false;
                break;
            }
            const unsigned char* bytes = p + dmirecord::kAttrStringBytes;
            if (a.type == dmirecord::kTypeDisplayString)
                a.text = printable(bytes, static_cast<std::size_t>(n));
            else
                a.bytes.assign(bytes, bytes + n);
            break;
        }
        case dmirecord::kTypeDate: {
            std::size_t n = 0;
            while (n < dmirecord::kDateTextLength && v[n]) ++n;
            a.text = printable(v, n);
            break;
        }
        default:
            a.bytes.assign(v, p + length);
            break;
    }
    return a;
}

void decodeRow(const unsigned char* p, std::uint32_t length, DmiRow& row) {
    row.length = length;
    if (length < dmirecord::kRowHeaderSize) {
        row.usedByLibrary = false;
        row.problem =
            "is " + std::to_string(length) + " bytes long, shorter than its 12-byte header";
        return;
    }
    row.tag = le::get32(p, dmirecord::kRowTag);
    row.expiry = le::get32(p, dmirecord::kRowExpiry);
    row.numAttributes = le::get32(p, dmirecord::kRowNumAttributes);
    if (row.tag != row.key) {
        row.usedByLibrary = false;
        row.problem = "has the tag " + hex(row.tag) + ", not its own key: the library ignores it";
    }
    std::uint32_t at = dmirecord::kRowHeaderSize;
    for (std::uint32_t i = 0; i < row.numAttributes; ++i) {
        if (length - at < dmirecord::kAttrHeaderSize) {
            if (row.problem.empty())
                row.problem = "declares " + std::to_string(row.numAttributes) +
                              " attributes but holds only " + std::to_string(i);
            row.usedByLibrary = false;
            return;
        }
        const std::uint32_t len = le::get32(p + at, dmirecord::kAttrLength);
        if (len < dmirecord::kAttrHeaderSize || len > length - at) {
            if (row.problem.empty())
                row.problem = "attribute " + std::to_string(i) + " (id " +
                              std::to_string(le::get32(p + at, dmirecord::kAttrId)) +
                              ") has the length " + std::to_string(len) +
                              (len < dmirecord::kAttrHeaderSize ? ", shorter than its header"
                                                                : ", past the end of the record");
            row.usedByLibrary = false;
            return;
        }
        DmiAttribute a = decodeAttribute(p + at, len);
        if (!a.wellFormed && row.problem.empty()) {
            row.problem = "attribute " + std::to_string(i) + " (id " + std::to_string(a.id) + ", " +
                          a.typeName + ") is too short for its value";
            row.usedByLibrary = false;
        }
        row.attributes.push_back(std::move(a));
        at += len;
    }
    if (at != length && row.problem.empty()) {
        row.problem = "has " + std::to_string(length - at) + " bytes after its last attribute";
        row.usedByLibrary = false;
    }
}

void decodeIndex(const unsigned char* p, std::uint32_t length, DmiRowIndex& index) {
    index.present = true;
    index.length = length;
    if (length < dmirecord::kIndexHeaderSize) {
        index.usedByLibrary = false;
        index.problem =
            "is " + std::to_string(length) + " bytes long, shorter than its 8-byte header";
        return;
    }
    index.numRows = le::get32(p, dmirecord::kIndexNumRows);
    index.first = le::get16(p, dmirecord::kIndexFirst);
    index.last = le::get16(p, dmirecord::kIndexLast);
    const std::uint32_t holds = (length - dmirecord::kIndexHeaderSize) / dmirecord::kNodeSize;
    for (std::uint32_t i = 0; i < index.numRows && i < holds; ++i) {
        const unsigned char* node = p + dmirecord::kIndexHeaderSize + dmirecord::kNodeSize * i;
        index.nodes.push_back(
            {le::get16(node, dmirecord::kNodeTag), le::get16(node, dmirecord::kNodeRow),
             le::get16(node, dmirecord::kNodeNext), le::get16(node, dmirecord::kNodePrev)});
    }
    if (index.numRows > holds) {
        index.usedByLibrary = false;
        index.problem = "declares " + std::to_string(index.numRows) + " rows but holds only " +
                        std::to_string(holds);
    } else if (dmirecord::kIndexHeaderSize + std::uint64_t{dmirecord::kNodeSize} * index.numRows !=
               length) {
        index.usedByLibrary = false;
        index.problem = "has " +
                        std::to_string(length - dmirecord::kIndexHeaderSize -
                                       dmirecord::kNodeSize * index.numRows) +
                        " bytes after its last node";
    }
}

// The index against the list the library's SetNode builds from the same nodes in the same
// order, and against the rows the group holds.
void judgeIndex(const DmiGroup& g, const std::set<std::uint16_t>& rows,
                std::vector<std::string>& out) {
    const DmiRowIndex& x = g.index;
    const std::string where = "row index of group " + std::to_string(g.id);
    std::set<std::uint16_t> tags;
    bool twice = false;
    std::vector<std::pair<std::uint16_t, std::uint16_t>> tagRows;
    for (const DmiIndexNode& node : x.nodes) {
        tagRows.emplace_back(node.tag, node.row);
        if (node.tag != kNoTag && !tags.insert(node.tag).second) {
            out.push_back(where + ": the tag " + std::to_string(node.tag) +
                          " appears in more than one node");
            twice = true;
        }
        if (!rows.count(node.row))
            out.push_back(where + ": the tag " + tagText(node.tag) + " names row " +
                          std::to_string(node.row) + ", which the bag does not hold");
    }
    if (twice) return;  // no list of the library's has such nodes to compare with
    const DmiRowIndex linked = linkIndex(tagRows);
    if (x.first != linked.first)
        out.push_back(where + ": first is " + tagText(x.first) + ", expected " +
                      tagText(linked.first));
    if (x.last != linked.last)
        out.push_back(where + ": last is " + tagText(x.last) + ", expected " +
                      tagText(linked.last));
    for (std::size_t i = 0; i < x.nodes.size(); ++i) {
        const DmiIndexNode& have = x.nodes[i];
        const DmiIndexNode& want = linked.nodes[i];
        if (have.next != want.next)
            out.push_back(where + ": node " + std::to_string(i) + " (tag " +
                          std::to_string(have.tag) + ") has next " + tagText(have.next) +
                          ", expected " + tagText(want.next));
        if (have.prev != want.prev)
            out.push_back(where + ": node " + std::to_string(i) + " (tag " +
                          std::to_string(have.tag) + ") has prev " + tagText(have.prev) +
                          ", expected " + tagText(want.prev));
    }
}

}  // namespace

void decodeDmi(const std::vector<unsigned char>& bytes, const BagStore& store,
               std::vector<DmiGroup>& decoded, std::vector<std::string>& problems,
               std::vector<std::string>& notes) {
    std::map<std::uint16_t, DmiGroup> groups;
    auto findings = [&](std::uint16_t group) -> std::vector<std::string>& {
        return isLibraryGroup(group) ? problems : notes;
    };
    for (const BagEntry& e : store.entries) {
        if (e.state != BagEntryState::Record || !e.inFile) continue;
        const std::uint16_t groupId = static_cast<std::uint16_t>(e.key >> 16);
        const std::uint16_t rowNumber = static_cast<std::uint16_t>(e.key & 0xFFFF);
        if (e.length == 0) {
            // The library never stores an empty DMI record, and an entry whose length or key
            // was damaged looks just so: whoever's group it is in, it is a fault.
            problems.push_back((rowNumber == dmirecord::kIndexRow
                                    ? "the row index of group " + std::to_string(groupId) +
                                          " (key " + hex(e.key) + ")"
                                    : "the row record " + hex(e.key) + " (group " +
                                          std::to_string(groupId) + ", row " +
                                          std::to_string(rowNumber) + ")") +
                               " holds no bytes: no DMI record is empty, so its entry is taken "
                               "for damaged");
            continue;
        }
        DmiGroup& g = groups[groupId];
        g.id = groupId;
        const unsigned char* p = e.length ? bytes.data() + e.offset : nullptr;
        static const unsigned char kNothing[1] = {0};
        if (!p) p = kNothing;
        if (rowNumber == dmirecord::kIndexRow) {
            if (g.index.present) continue;  // a duplicate key; reported with the store
            decodeIndex(p, e.length, g.index);
            if (!g.index.usedByLibrary)
                findings(groupId).push_back(
                    "the row index of group " + std::to_string(groupId) + " (key " + hex(e.key) +
                    ") " + g.index.problem +
                    (isLibraryGroup(groupId) ? ": the library replaces it" : ""));
        } else {
            DmiRow row;
            row.row = rowNumber;
            row.key = e.key;
            decodeRow(p, e.length, row);
            if (!row.usedByLibrary)
                findings(groupId).push_back("the row record " + hex(e.key) + " (group " +
                                            std::to_string(groupId) + ", row " +
                                            std::to_string(rowNumber) + ") " + row.problem);
            g.rows.push_back(std::move(row));
        }
    }
    for (auto& [id, g] : groups) {
        std::sort(g.rows.begin(), g.rows.end(),
                  [](const DmiRow& a, const DmiRow& b) { return a.row < b.row; });
        if (g.index.present && g.index.usedByLibrary) {
            std::set<std::uint16_t> rows;
            for (const DmiRow& r : g.rows) rows.insert(r.row);
            judgeIndex(g, rows, findings(id));
        }
        decoded.push_back(std::move(g));
    }
}

DmiRowIndex readRowIndex(const unsigned char* p, std::uint32_t length) {
    DmiRowIndex index;
    decodeIndex(p, length, index);
    return index;
}

bool isDmiRecordOf(const unsigned char* p, std::uint32_t length, std::uint32_t key) {
    if ((key & 0xFFFFu) == dmirecord::kIndexRow) {
        DmiRowIndex index;
        decodeIndex(p, length, index);
        return index.usedByLibrary;
    }
    DmiRow row;
    row.key = key;
    decodeRow(p, length, row);
    return row.usedByLibrary;
}

std::uint32_t dmiRowLengthAt(const std::vector<unsigned char>& bytes, std::uint64_t at,
                             std::uint32_t key, bool asWritten) {
    const std::uint64_t size = bytes.size();
    if ((key & 0xFFFFu) == dmirecord::kIndexRow || at + dmirecord::kRowHeaderSize > size ||
        le::get32(bytes.data() + at, dmirecord::kRowTag) != key)
        return 0;
    const std::uint32_t count = le::get32(bytes.data() + at, dmirecord::kRowNumAttributes);
    if (count > (size - at - dmirecord::kRowHeaderSize) / dmirecord::kAttrHeaderSize) return 0;
    if (asWritten && count == 0) return 0;
    std::uint64_t p = at + dmirecord::kRowHeaderSize;
    for (std::uint32_t i = 0; i < count; ++i) {
        if (p + dmirecord::kAttrHeaderSize > size) return 0;
        const std::uint32_t length = le::get32(bytes.data() + p, dmirecord::kAttrLength);
        if (length < dmirecord::kAttrHeaderSize || length > size - p) return 0;
        if (asWritten &&
            dmiTypeName(le::get16(bytes.data() + p, dmirecord::kAttrType)).rfind("type ", 0) == 0)
            return 0;
        p += length;
    }
    const std::uint64_t length = p - at;
    if (length > 0xFFFFFFFFu ||
        !isDmiRecordOf(bytes.data() + at, static_cast<std::uint32_t>(length), key))
        return 0;
    return static_cast<std::uint32_t>(length);
}

DmiRowIndex linkIndex(const std::vector<std::pair<std::uint16_t, std::uint16_t>>& tagRows) {
    DmiRowIndex x;
    x.present = true;
    // Where each tag's node is (a node is added only for a tag not yet held, so each tag has
    // one): an index of thousands of rows is linked in one pass, not one per node. A small
    // one is looked through.
    std::vector<std::int32_t> at(tagRows.size() >= 64 ? 0x10000 : 0, -1);
    auto find = [&](std::uint16_t tag) -> DmiIndexNode* {
        if (tag == kNoTag) return nullptr;
        if (at.empty()) {
            for (DmiIndexNode& n : x.nodes)
                if (n.tag == tag) return &n;
            return nullptr;
        }
        return at[tag] < 0 ? nullptr : &x.nodes[static_cast<std::size_t>(at[tag])];
    };
    for (const auto& [tag, row] : tagRows) {
        if (DmiIndexNode* node = find(tag)) {
            node->row = row;
            continue;
        }
        if (x.nodes.empty())
            x.first = tag;
        else if (DmiIndexNode* last = find(x.last))
            last->next = tag;
        if (tag != kNoTag && !at.empty()) at[tag] = static_cast<std::int32_t>(x.nodes.size());
        x.nodes.push_back({tag, row, kNoTag, x.last});
        x.last = tag;
    }
    x.numRows = static_cast<std::uint32_t>(x.nodes.size());
    x.length = dmirecord::kIndexHeaderSize + dmirecord::kNodeSize * x.numRows;
    return x;
}

std::vector<unsigned char> encodeIndex(const DmiRowIndex& x) {
    std::vector<unsigned char> b(dmirecord::kIndexHeaderSize +
                                 dmirecord::kNodeSize * x.nodes.size());
    le::put32(b.data(), dmirecord::kIndexNumRows, static_cast<std::uint32_t>(x.nodes.size()));
    le::put16(b.data(), dmirecord::kIndexFirst, x.first);
    le::put16(b.data(), dmirecord::kIndexLast, x.last);
    for (std::size_t i = 0; i < x.nodes.size(); ++i) {
        unsigned char* node = b.data() + dmirecord::kIndexHeaderSize + dmirecord::kNodeSize * i;
        le::put16(node, dmirecord::kNodeTag, x.nodes[i].tag);
        le::put16(node, dmirecord::kNodeRow, x.nodes[i].row);
        le::put16(node, dmirecord::kNodeNext, x.nodes[i].next);
        le::put16(node, dmirecord::kNodePrev, x.nodes[i].prev);
    }
    return b;
}

bool isLibraryGroup(std::uint32_t id) {
    return findDmiGroupInfo(id) != nullptr;
}

std::string dmiTypeName(std::uint16_t type) {
    switch (type) {
        case 1:
            return "counter";
        case 2:
            return "64-bit counter";
        case 3:
            return "gauge";
        case 5:
            return "integer";
        case 6:
            return "64-bit integer";
        case 7:
            return "octet string";
        case 8:
            return "display string";
        case 11:
            return "date";
        default:
            return "type " + std::to_string(type);
    }
}

std::string describeExpiry(std::uint32_t expiry) {
    if (expiry == 0xFFFFFFFFu) return "never";
    if (expiry == 0) return "not set";
    const std::uint32_t years = expiry / 31104000u;
    std::uint32_t rest = expiry % 31104000u;
    const std::uint32_t day = rest / 86400u;
    rest %= 86400u;
    char b[64];
    std::snprintf(b, sizeof b, "1990+%u day %u %02u:%02u:%02u", years, day, rest / 3600u,
                  (rest / 60u) % 60u, rest % 60u);
    return b;
}

}  // namespace host
