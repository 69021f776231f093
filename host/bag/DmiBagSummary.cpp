#include "host/bag/DmiBagSummary.h"

#include <filesystem>

#include "contracts/DmiRecords.h"
#include "host/bag/BagDmiRows.h"
#include "host/bag/BagFileWindow.h"
#include "host/system/SharedFileRead.h"
#include "host/text/ReportText.h"

namespace host {

namespace {
constexpr std::uint16_t kDisplayStringType = 8;

bool readable(const BagEntry& e) {
    return e.state == BagEntryState::Record && e.inFile;
}
}  // namespace

void readBagSummary(const std::string& path, const std::set<std::uint32_t>& groups, BagSummary& s,
                    const BagReadOptions& options) {
    SharedFileReader file;
    if (!file.open(path, options.maximumFileSize, s.error)) return;
    BagFileWindow window(file);
    BagStore store;
    store.path = path;
    decodeStore(window, options, store, s.problems);
    s.storeProblems = s.problems;

    // Every group's rows, from the keys alone (as the bag reader counts the decoded rows: each
    // record in the file but the group's row index).
    for (const BagEntry& e : store.entries) {
        if (!readable(e)) continue;
        std::size_t& rows = s.rowsPerGroup[e.key >> 16];
        if ((e.key & 0xFFFF) != dmirecord::kIndexRow) ++rows;
    }

    // The run's groups: their records copied one after another, the entries moved to match,
    // and decoded as the bag reader decodes the whole file.
    BagStore mine;
    std::vector<unsigned char> bytes;
    for (const BagEntry& e : store.entries) {
        if (!readable(e) || !groups.count(e.key >> 16)) continue;
        BagEntry moved = e;
        moved.offset = static_cast<std::uint32_t>(bytes.size());
        if (e.length) {
            const unsigned char* p = window.at(e.offset, e.length);
            if (!p) {
                s.error = "cannot read " + path + ": the record " + hex(e.key) + " cannot be read";
                return;
            }
            bytes.insert(bytes.end(), p, p + e.length);
        }
        mine.entries.push_back(moved);
    }
    s.recordsDecoded = mine.entries.size();
    std::vector<DmiGroup> decoded;
    decodeDmi(bytes, mine, decoded, s.problems);
    s.read = true;

    for (const auto& group : decoded) {
        for (const auto& row : group.rows) {
            // The rows the library itself would ignore are counted but lend no texts.
            if (!row.usedByLibrary) continue;
            BagRow& values = s.contents[group.id][row.row];
            for (const auto& a : row.attributes) {
                if (!a.wellFormed) continue;
                // Signed values are held sign-extended, so one conversion serves both kinds.
                if (a.isNumber)
                    values[a.id] = static_cast<std::int64_t>(a.number);
                else if (a.type == kDisplayStringType)
                    values[a.id] = a.text;
            }
        }
    }
}

BagSummary summarizeBag(const std::string& libraryDir, const std::set<std::uint32_t>& groups) {
    BagSummary s;
    s.location = locateBag(libraryDir);
    std::error_code ec;
    s.exists = std::filesystem::is_regular_file(s.location.absolutePath, ec);
    if (!s.exists) return s;
    readBagSummary(s.location.absolutePath, groups, s);
    return s;
}

}  // namespace host
