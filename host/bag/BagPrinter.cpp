#include "host/bag/BagPrinter.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "contracts/DmiRecords.h"
#include "host/bag/DmiGroups.h"
#include "host/text/ReportText.h"

namespace host {

namespace {

using dmirecord::kNoTag;

std::string tagText(std::uint16_t tag) {
    return tag == kNoTag ? "none" : std::to_string(tag);
}

std::string quoted(const std::string& s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out.push_back('\\');
            out.push_back(static_cast<char>(c));
        } else if (c < 0x20 || c >= 0x7F) {
            char b[8];
            std::snprintf(b, sizeof b, "\\x%02x", c);
            out += b;
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    return out + "\"";
}

std::string bytesText(const std::vector<unsigned char>& bytes) {
    std::string out;
    char b[4];
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        std::snprintf(b, sizeof b, "%02x", bytes[i]);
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
    return a.bytes.empty() ? "(no bytes)" : bytesText(a.bytes);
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
    return bytesText(a.bytes);
}

}  // namespace

void dumpBag(const BagDocument& doc, std::ostream& out) {
    const BagStore& s = doc.store;
    out << "Bag file " << s.path << ": " << s.fileSize << " bytes\n";
    if (s.headerRead) {
        out << "  signature " << hex(s.signature) << ", magic " << hex(s.magic) << ", "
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
            out << "  row " << r.row << " (key " << hex(r.key) << ")";
            if (r.length < 12) {
                out << ": " << r.problem << "\n";
                continue;
            }
            out << ": expiry " << describeExpiry(r.expiry) << ", " << r.numAttributes
                << " attribute" << (r.numAttributes == 1 ? "" : "s") << "\n";
            // In attribute order, whatever order the record keeps them in.
            std::vector<const DmiAttribute*> byId;
            for (const DmiAttribute& a : r.attributes) byId.push_back(&a);
            std::stable_sort(
                byId.begin(), byId.end(),
                [](const DmiAttribute* x, const DmiAttribute* y) { return x->id < y->id; });
            for (const DmiAttribute* a : byId) {
                out << "    attribute " << a->id;
                if (const char* name = dmiAttributeName(g.id, a->id)) out << " " << name;
                out << ": " << a->typeName << " = " << valueText(*a) << "\n";
            }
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
        j["signature"] = hex(s.signature);
        j["magic"] = hex(s.magic);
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
            jr["key"] = hex(r.key);
            jr["length"] = r.length;
            jr["tag"] = hex(r.tag);
            jr["expiry"] = r.expiry;
            jr["expires"] = describeExpiry(r.expiry);
            jr["numAttributes"] = r.numAttributes;
            nlohmann::json attrs = nlohmann::json::array();
            for (const DmiAttribute& a : r.attributes) {
                const char* name = dmiAttributeName(g.id, a.id);
                attrs.push_back({{"id", a.id},
                                 {"name", name ? nlohmann::json(name) : nlohmann::json(nullptr)},
                                 {"type", a.type},
                                 {"typeName", a.typeName},
                                 {"length", a.length},
                                 {"value", valueJson(a)}});
            }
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

}  // namespace host
