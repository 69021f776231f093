#include "host/bag/BagReader.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <sstream>

#if defined(_WIN32)
#include <windows.h>
#else
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "base/ByteOrder.h"
#include "contracts/BagFileFormat.h"
#include "contracts/DmiRecords.h"

namespace host {

namespace {

using bagformat::kMaxEntriesPerBlock;  // as the library: larger is corrupt
using bagformat::kNoKey;
using dmirecord::kNoTag;

std::string hex32(std::uint32_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "0x%08X", static_cast<unsigned>(v));
    return b;
}

std::string tagText(std::uint16_t tag) {
    return tag == kNoTag ? "none" : std::to_string(tag);
}

std::string range(std::uint64_t begin, std::uint64_t end) {
    return "[" + std::to_string(begin) + ", " + std::to_string(end) + ")";
}

// ------------------------------------------------------------------ reading the file

bool readFile(const std::string& path, std::uint64_t limit, std::vector<unsigned char>& bytes,
              std::string& error) {
    bytes.clear();
#if defined(_WIN32)
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        DWORD e = GetLastError();
        if (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND)
            error = "cannot open " + path + ": no such file";
        else if (e == ERROR_SHARING_VIOLATION)
            error = "cannot open " + path + ": another program holds it open";
        else
            error = "cannot open " + path + ": error " + std::to_string(e);
        return false;
    }
    DWORD high = 0;
    DWORD low = GetFileSize(h, &high);
    std::uint64_t size = (static_cast<std::uint64_t>(high) << 32) | low;
    if (size > limit) {
        CloseHandle(h);
        error = path + " is too large to be a bag file (" + std::to_string(size) + " bytes)";
        return false;
    }
    bytes.resize(static_cast<std::size_t>(size));
    std::size_t done = 0;
    while (done < bytes.size()) {
        DWORD got = 0;
        DWORD want = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 20));
        if (!ReadFile(h, bytes.data() + done, want, &got, nullptr) || got == 0) break;
        done += got;
    }
    CloseHandle(h);
    bytes.resize(done);
    return true;
#else
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        int e = errno;
        error = "cannot open " + path + ": " + std::strerror(e);
        return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        error = "cannot read " + path + ": not a regular file";
        return false;
    }
    // Shared reads: refused while a writer (the library) holds the file exclusively.
    if (::flock(fd, LOCK_SH | LOCK_NB) != 0) {
        ::close(fd);
        error = "cannot open " + path + ": another program holds it open";
        return false;
    }
    if (static_cast<std::uint64_t>(st.st_size) > limit) {
        ::close(fd);
        error = path + " is too large to be a bag file (" + std::to_string(st.st_size) + " bytes)";
        return false;
    }
    bytes.resize(static_cast<std::size_t>(st.st_size));
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::pread(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
    bytes.resize(done);
    return true;
#endif
}

// ------------------------------------------------------------------ the record store

struct Area {
    std::uint64_t begin;
    std::uint64_t end;
    std::string what;
};

std::string entryPlace(const BagEntry& e) {
    return "index block " + std::to_string(e.block) + " entry " + std::to_string(e.slot);
}

std::string entryName(const BagEntry& e) {
    if (e.state == BagEntryState::Record) return "record " + hex32(e.key);
    return "free extent (" + entryPlace(e) + ")";
}

void decodeStore(const std::vector<unsigned char>& bytes, const BagReadOptions& options,
                 BagStore& store, std::vector<std::string>& problems) {
    const std::uint64_t size = bytes.size();
    store.fileSize = size;
    const std::uint64_t h = options.headerOffset;
    if (h + bagformat::kHeaderSize > size) {
        problems.push_back("the file (" + std::to_string(size) +
                           " bytes) is shorter than its 16-byte header at offset " +
                           std::to_string(h));
        return;
    }
    const unsigned char* header = bytes.data() + h;
    store.headerRead = true;
    store.signature = le::get32(header, bagformat::kSignature);
    store.magic = le::get32(header, bagformat::kMagicOffset);
    store.entriesPerBlock = le::get32(header, bagformat::kEntriesPerBlock);
    store.firstIndexBlock = le::get32(header, bagformat::kFirstIndexBlock);
    if (store.magic != bagformat::kMagic) {
        problems.push_back("the magic number is " + hex32(store.magic) + ", not " +
                           hex32(bagformat::kMagic) + ": this is not a bag file");
        return;
    }
    if (store.signature != options.signature) {
        problems.push_back("the signature is " + hex32(store.signature) + ", not " +
                           hex32(options.signature));
        return;
    }
    const std::uint32_t n = store.entriesPerBlock;
    if (n == 0 || n > kMaxEntriesPerBlock) {
        problems.push_back("the header declares " + std::to_string(n) +
                           " entries per index block (1 to " + std::to_string(kMaxEntriesPerBlock) +
                           " are possible)");
        return;
    }
    if (store.firstIndexBlock != h + bagformat::kHeaderSize) {
        problems.push_back(
            "the first index block is at offset " + std::to_string(store.firstIndexBlock) +
            ", not right after the header (" + std::to_string(h + bagformat::kHeaderSize) + ")");
        return;
    }
    const std::uint64_t blockLength = bagformat::indexBlockLength(n);
    const std::uint64_t firstEnd = store.firstIndexBlock + blockLength;
    if (firstEnd > size) {
        problems.push_back("the first index block " + range(store.firstIndexBlock, firstEnd) +
                           " does not fit into the file (" + std::to_string(size) + " bytes)");
        return;
    }

    std::vector<Area> areas;
    std::set<std::uint32_t> visited;
    std::uint64_t offset = store.firstIndexBlock;
    visited.insert(store.firstIndexBlock);
    std::uint32_t blockNumber = 0;
    for (;;) {
        store.blockOffsets.push_back(static_cast<std::uint32_t>(offset));
        const unsigned char* block = bytes.data() + offset;
        for (std::uint32_t i = 0; i < n; ++i) {
            BagEntry e;
            e.block = blockNumber;
            e.slot = i;
            const unsigned char* entry = block + bagformat::kEntries + bagformat::kEntrySize * i;
            e.key = le::get32(entry, bagformat::kEntryKey);
            e.offset = le::get32(entry, bagformat::kEntryOffset);
            e.length = le::get32(entry, bagformat::kEntryLength);
            if (e.offset == 0) {
                e.state = (e.key == kNoKey && e.length == 0) ? BagEntryState::EmptySlot
                                                             : BagEntryState::Invalid;
            } else {
                e.state = e.key == kNoKey ? BagEntryState::FreeExtent : BagEntryState::Record;
            }
            const std::uint64_t end = static_cast<std::uint64_t>(e.offset) + e.length;
            if (e.state == BagEntryState::Invalid) {
                problems.push_back(entryPlace(e) + " (key " + hex32(e.key) + ", offset 0, length " +
                                   std::to_string(e.length) +
                                   ") is neither a record, nor a free extent, nor an empty slot");
            } else if (e.state != BagEntryState::EmptySlot && e.length != 0) {
                if (e.offset < firstEnd) {
                    problems.push_back(entryName(e) + " " + range(e.offset, end) +
                                       " lies in the header or the first index block");
                } else if (end > size) {
                    problems.push_back(entryName(e) + " " + range(e.offset, end) +
                                       " reaches past the end of the file (" +
                                       std::to_string(size) + " bytes)");
                } else {
                    areas.push_back({e.offset, end, entryName(e)});
                }
            }
            e.inFile = e.state == BagEntryState::Record &&
                       (e.length == 0 || (e.offset >= firstEnd && end <= size));
            store.entries.push_back(e);
        }
        const std::uint32_t next = le::get32(block, bagformat::kNextBlock);
        if (next == 0) break;
        const std::uint64_t nextEnd = next + blockLength;
        const std::string from =
            "index block " + std::to_string(blockNumber) + " (at " + std::to_string(offset) + ")";
        if (next < firstEnd) {
            problems.push_back(from + " links to offset " + std::to_string(next) +
                               ", inside the header or the first index block");
            break;
        }
        if (nextEnd > size) {
            problems.push_back(from + " links to a block " + range(next, nextEnd) +
                               " that reaches past the end of the file (" + std::to_string(size) +
                               " bytes)");
            break;
        }
        if (!visited.insert(next).second) {
            problems.push_back(from + " links back to the block at " + std::to_string(next) +
                               ": the index chain loops");
            break;
        }
        areas.push_back({next, nextEnd, "index block " + std::to_string(blockNumber + 1)});
        offset = next;
        ++blockNumber;
    }

    std::sort(areas.begin(), areas.end(),
              [](const Area& a, const Area& b) { return a.begin < b.begin; });
    // Each area against the one reaching furthest before it.
    std::size_t reach = 0;
    for (std::size_t i = 1; i < areas.size(); ++i) {
        if (areas[i].begin < areas[reach].end)
            problems.push_back(areas[i].what + " " + range(areas[i].begin, areas[i].end) +
                               " overlaps " + areas[reach].what + " " +
                               range(areas[reach].begin, areas[reach].end));
        if (areas[i].end > areas[reach].end) reach = i;
    }
    std::map<std::uint32_t, int> keys;
    for (const BagEntry& e : store.entries)
        if (e.state == BagEntryState::Record && ++keys[e.key] == 2)
            problems.push_back("key " + hex32(e.key) + " is held by more than one record");
}

// ------------------------------------------------------------------ DMI records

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
        row.problem = "has the tag " + hex32(row.tag) + ", not its own key: the library ignores it";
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

// The list that the library's SetNode builds: nodes in order, each linked to its neighbours
// by tag, first and last the ends. Checked only when no node has the tag 0xFFFF (such a
// node can never be linked as a next node).
void checkIndexLinks(const DmiGroup& g, std::vector<std::string>& problems) {
    const DmiRowIndex& x = g.index;
    const std::string where = "row index of group " + std::to_string(g.id);
    const std::size_t n = x.nodes.size();
    std::set<std::uint16_t> tags;
    for (const DmiIndexNode& node : x.nodes) {
        if (node.tag == kNoTag) return;
        if (!tags.insert(node.tag).second)
            problems.push_back(where + ": the tag " + std::to_string(node.tag) +
                               " appears in more than one node");
    }
    const std::uint16_t first = n ? x.nodes.front().tag : kNoTag;
    const std::uint16_t last = n ? x.nodes.back().tag : kNoTag;
    if (x.first != first)
        problems.push_back(where + ": first is " + tagText(x.first) + ", expected " +
                           tagText(first));
    if (x.last != last)
        problems.push_back(where + ": last is " + tagText(x.last) + ", expected " + tagText(last));
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint16_t next = i + 1 < n ? x.nodes[i + 1].tag : kNoTag;
        const std::uint16_t prev = i > 0 ? x.nodes[i - 1].tag : kNoTag;
        if (x.nodes[i].next != next)
            problems.push_back(where + ": node " + std::to_string(i) + " (tag " +
                               std::to_string(x.nodes[i].tag) + ") has next " +
                               tagText(x.nodes[i].next) + ", expected " + tagText(next));
        if (x.nodes[i].prev != prev)
            problems.push_back(where + ": node " + std::to_string(i) + " (tag " +
                               std::to_string(x.nodes[i].tag) + ") has prev " +
                               tagText(x.nodes[i].prev) + ", expected " + tagText(prev));
    }
}

void decodeDmi(const std::vector<unsigned char>& bytes, BagDocument& doc) {
    std::map<std::uint16_t, DmiGroup> groups;
    for (const BagEntry& e : doc.store.entries) {
        if (e.state != BagEntryState::Record || !e.inFile) continue;
        const std::uint16_t groupId = static_cast<std::uint16_t>(e.key >> 16);
        const std::uint16_t rowNumber = static_cast<std::uint16_t>(e.key & 0xFFFF);
        DmiGroup& g = groups[groupId];
        g.id = groupId;
        const unsigned char* p = e.length ? bytes.data() + e.offset : nullptr;
        static const unsigned char kNothing[1] = {0};
        if (!p) p = kNothing;
        if (rowNumber == dmirecord::kIndexRow) {
            if (g.index.present) continue;  // a duplicate key; reported with the store
            decodeIndex(p, e.length, g.index);
            if (!g.index.usedByLibrary)
                doc.problems.push_back("the row index of group " + std::to_string(groupId) +
                                       " (key " + hex32(e.key) + ") " + g.index.problem +
                                       ": the library replaces it");
        } else {
            DmiRow row;
            row.row = rowNumber;
            row.key = e.key;
            decodeRow(p, e.length, row);
            if (!row.usedByLibrary)
                doc.problems.push_back("the row record " + hex32(e.key) + " (group " +
                                       std::to_string(groupId) + ", row " +
                                       std::to_string(rowNumber) + ") " + row.problem);
            g.rows.push_back(std::move(row));
        }
    }
    for (auto& [id, g] : groups) {
        std::sort(g.rows.begin(), g.rows.end(),
                  [](const DmiRow& a, const DmiRow& b) { return a.row < b.row; });
        if (g.index.present && g.index.usedByLibrary) {
            checkIndexLinks(g, doc.problems);
            std::set<std::uint16_t> rows;
            for (const DmiRow& r : g.rows) rows.insert(r.row);
            for (const DmiIndexNode& node : g.index.nodes)
                if (!rows.count(node.row))
                    doc.problems.push_back("row index of group " + std::to_string(id) +
                                           ": the tag " + tagText(node.tag) + " names row " +
                                           std::to_string(node.row) +
                                           ", which the bag does not hold");
        }
        doc.groups.push_back(std::move(g));
    }
}

// ------------------------------------------------------------------ text

std::string quoted(const std::string& s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out.push_back('\\');
            out.push_back(static_cast<char>(c));
        } else if (c < 0x20 || c >= 0x7F) {
            char b[8];
            std::snprintf(b, sizeof b, "\\x%02X", c);
            out += b;
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    return out + "\"";
}

std::string hexBytes(const std::vector<unsigned char>& bytes) {
    std::string out;
    char b[4];
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        std::snprintf(b, sizeof b, "%02X", bytes[i]);
        if (i) out.push_back(' ');
        out += b;
    }
    return out;
}

std::string valueText(const DmiAttribute& a) {
    if (!a.wellFormed) return "(too short for its type)";
    if (a.isNumber) {
        if (a.isSigned) return std::to_string(static_cast<std::int64_t>(a.number));
        return std::to_string(a.number);
    }
    if (a.type == 8 || a.type == 11) return quoted(a.text);
    return a.bytes.empty() ? "(no bytes)" : hexBytes(a.bytes);
}

nlohmann::json valueJson(const DmiAttribute& a) {
    if (!a.wellFormed) return nullptr;
    if (a.isNumber) {
        if (a.isSigned) return static_cast<std::int64_t>(a.number);
        return a.number;
    }
    if (a.type == 8 || a.type == 11) {
        // JSON texts are UTF-8: other bytes are shown as \xNN escapes.
        bool ascii = std::all_of(a.text.begin(), a.text.end(), [](char c) {
            return static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) < 0x7F;
        });
        if (ascii) return a.text;
        std::string q = quoted(a.text);
        return q.substr(1, q.size() - 2);
    }
    return hexBytes(a.bytes);
}

}  // namespace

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

void decodeBag(const std::vector<unsigned char>& bytes, BagDocument& document,
               const BagReadOptions& options) {
    document.groups.clear();
    document.problems.clear();
    std::string path = document.store.path;
    document.store = BagStore{};
    document.store.path = path;
    decodeStore(bytes, options, document.store, document.problems);
    if (options.decodeDmi) decodeDmi(bytes, document);
}

bool readBag(const std::string& path, BagDocument& document, std::string& error,
             const BagReadOptions& options) {
    std::vector<unsigned char> bytes;
    if (!readFile(path, options.maximumFileSize, bytes, error)) return false;
    document.store.path = path;
    decodeBag(bytes, document, options);
    return true;
}

void dumpBag(const BagDocument& doc, std::ostream& out) {
    const BagStore& s = doc.store;
    out << "Bag file " << s.path << ": " << s.fileSize << " bytes\n";
    if (s.headerRead) {
        out << "  signature " << hex32(s.signature) << ", magic " << hex32(s.magic) << ", "
            << s.entriesPerBlock << " entries per index block, first index block at "
            << s.firstIndexBlock << "\n";
    }
    std::size_t records = 0, extents = 0, empty = 0;
    std::uint64_t freeBytes = 0;
    for (const BagEntry& e : s.entries) {
        if (e.state == BagEntryState::Record) ++records;
        if (e.state == BagEntryState::FreeExtent) {
            ++extents;
            freeBytes += e.length;
        }
        if (e.state == BagEntryState::EmptySlot) ++empty;
    }
    if (!s.blockOffsets.empty()) {
        out << "  " << s.blockOffsets.size() << " index block"
            << (s.blockOffsets.size() == 1 ? "" : "s") << " (at";
        for (std::uint32_t o : s.blockOffsets) out << " " << o;
        out << "); " << records << " records, " << extents << " free extents (" << freeBytes
            << " bytes), " << empty << " empty slots\n";
    }
    for (const DmiGroup& g : doc.groups) {
        out << "\nGroup " << g.id << ": " << g.rows.size() << " row"
            << (g.rows.size() == 1 ? "" : "s") << "\n";
        if (!g.index.present) {
            out << "  no row index\n";
        } else if (!g.index.usedByLibrary && g.index.length < 8) {
            out << "  row index: " << g.index.problem << "\n";
        } else {
            out << "  row index: " << g.index.numRows << " node"
                << (g.index.numRows == 1 ? "" : "s") << ", first " << tagText(g.index.first)
                << ", last " << tagText(g.index.last) << "\n";
            for (const DmiIndexNode& n : g.index.nodes)
                out << "    tag " << tagText(n.tag) << " -> row " << n.row << " (prev "
                    << tagText(n.prev) << ", next " << tagText(n.next) << ")\n";
            if (!g.index.usedByLibrary) out << "    (" << g.index.problem << ")\n";
        }
        for (const DmiRow& r : g.rows) {
            out << "  row " << r.row << " (key " << hex32(r.key) << ")";
            if (r.length < 12) {
                out << ": " << r.problem << "\n";
                continue;
            }
            out << ": expiry " << describeExpiry(r.expiry) << ", " << r.numAttributes
                << " attribute" << (r.numAttributes == 1 ? "" : "s") << "\n";
            for (const DmiAttribute& a : r.attributes)
                out << "    attribute " << a.id << ": " << a.typeName << " = " << valueText(a)
                    << "\n";
            if (!r.usedByLibrary) out << "    (" << r.problem << ")\n";
        }
    }
    out << "\n";
    if (doc.problems.empty()) {
        out << "No problems found.\n";
    } else {
        out << doc.problems.size() << " problem" << (doc.problems.size() == 1 ? "" : "s") << ":\n";
        for (const std::string& p : doc.problems) out << "  - " << p << "\n";
    }
}

bool dumpBag(const std::string& path, std::ostream& out, std::string& error,
             const BagReadOptions& options) {
    BagDocument doc;
    if (!readBag(path, doc, error, options)) return false;
    dumpBag(doc, out);
    return true;
}

nlohmann::json bagToJson(const BagDocument& doc) {
    const BagStore& s = doc.store;
    nlohmann::json j;
    j["path"] = s.path;
    j["size"] = s.fileSize;
    if (s.headerRead) {
        j["signature"] = hex32(s.signature);
        j["magic"] = hex32(s.magic);
        j["entriesPerIndexBlock"] = s.entriesPerBlock;
        j["firstIndexBlock"] = s.firstIndexBlock;
    }
    j["indexBlocks"] = s.blockOffsets;
    nlohmann::json extents = nlohmann::json::array();
    std::size_t records = 0, empty = 0;
    for (const BagEntry& e : s.entries) {
        if (e.state == BagEntryState::Record) ++records;
        if (e.state == BagEntryState::EmptySlot) ++empty;
        if (e.state == BagEntryState::FreeExtent)
            extents.push_back({{"offset", e.offset}, {"length", e.length}});
    }
    j["records"] = records;
    j["emptySlots"] = empty;
    j["freeExtents"] = extents;
    nlohmann::json groups = nlohmann::json::array();
    for (const DmiGroup& g : doc.groups) {
        nlohmann::json jg;
        jg["id"] = g.id;
        if (g.index.present) {
            nlohmann::json ji;
            ji["numRows"] = g.index.numRows;
            ji["first"] = g.index.first;
            ji["last"] = g.index.last;
            nlohmann::json nodes = nlohmann::json::array();
            for (const DmiIndexNode& n : g.index.nodes)
                nodes.push_back(
                    {{"tag", n.tag}, {"row", n.row}, {"next", n.next}, {"prev", n.prev}});
            ji["nodes"] = nodes;
            ji["usedByLibrary"] = g.index.usedByLibrary;
            if (!g.index.problem.empty()) ji["problem"] = g.index.problem;
            jg["rowIndex"] = ji;
        } else {
            jg["rowIndex"] = nullptr;
        }
        nlohmann::json rows = nlohmann::json::array();
        for (const DmiRow& r : g.rows) {
            nlohmann::json jr;
            jr["row"] = r.row;
            jr["key"] = hex32(r.key);
            jr["length"] = r.length;
            jr["tag"] = hex32(r.tag);
            jr["expiry"] = r.expiry;
            jr["expires"] = describeExpiry(r.expiry);
            jr["numAttributes"] = r.numAttributes;
            nlohmann::json attrs = nlohmann::json::array();
            for (const DmiAttribute& a : r.attributes)
                attrs.push_back({{"id", a.id},
                                 {"type", a.type},
                                 {"typeName", a.typeName},
                                 {"length", a.length},
                                 {"value", valueJson(a)}});
            jr["attributes"] = attrs;
            jr["usedByLibrary"] = r.usedByLibrary;
            if (!r.problem.empty()) jr["problem"] = r.problem;
            rows.push_back(jr);
        }
        jg["rows"] = rows;
        groups.push_back(jg);
    }
    j["groups"] = groups;
    j["problems"] = doc.problems;
    return j;
}

nlohmann::json bagToJson(const std::string& path, std::string& error,
                         const BagReadOptions& options) {
    BagDocument doc;
    if (!readBag(path, doc, error, options)) return nullptr;
    return bagToJson(doc);
}

bool checkBag(const std::string& path, std::vector<std::string>& problems,
              const BagReadOptions& options) {
    problems.clear();
    BagDocument doc;
    std::string error;
    if (!readBag(path, doc, error, options)) {
        problems.push_back(error);
        return false;
    }
    problems = doc.problems;
    return problems.empty();
}

}  // namespace host
