#include "host/bag/DmiBagSummary.h"

#include <algorithm>
#include <filesystem>

#include "base/ByteOrder.h"
#include "contracts/DmiRecords.h"
#include "host/bag/BagDmiRows.h"
#include "host/bag/BagFileWindow.h"
#include "host/bag/BagStoreVerdict.h"
#include "host/system/SharedFileRead.h"
#include "host/text/ReportText.h"

namespace host {

namespace {
constexpr std::uint16_t kDisplayStringType = 8;

bool readable(const BagEntry& e) {
    return e.state == BagEntryState::Record && e.inFile;
}

// The rows a row index record of `length` bytes at `p` names, when it is of the length its
// node count gives.
void readIndexRows(const unsigned char* p, std::uint32_t length, BagRowIndex& index) {
    if (length < dmirecord::kIndexHeaderSize) return;
    const std::uint64_t count = le::get32(p, dmirecord::kIndexNumRows);
    if (dmirecord::kIndexHeaderSize + count * dmirecord::kNodeSize != length) return;
    index.wellFormed = true;
    for (std::uint64_t i = 0; i < count; ++i)
        index.rows.push_back(le::get16(
            p, dmirecord::kIndexHeaderSize + i * dmirecord::kNodeSize + dmirecord::kNodeRow));
    std::sort(index.rows.begin(), index.rows.end());
    index.rows.erase(std::unique(index.rows.begin(), index.rows.end()), index.rows.end());
}
}  // namespace

void readBagSummary(const std::string& path, const std::set<std::uint32_t>& groups, BagSummary& s,
                    const BagReadOptions& options, BagReadBack scope) {
    SharedFileReader file;
    if (!file.open(path, options.maximumFileSize, s.error)) return;
    BagFileWindow window(file);
    BagStore store;
    store.path = path;
    std::vector<std::string> storeFaults, notes;
    const bool judged = scope == BagReadBack::Judged;
    // Every group's rows, from the keys alone (as the bag reader counts the decoded rows: each
    // record in the file but the group's row index). A group's records mostly follow one
    // another in the chain: its count is looked up once for each run of them.
    std::size_t* rows = nullptr;
    std::uint32_t rowsGroup = 0;
    const auto count = [&](const BagEntry& e) {
        if (!readable(e)) return;
        if (!rows || rowsGroup != e.key >> 16) {
            rowsGroup = e.key >> 16;
            rows = &s.rowsPerGroup[rowsGroup];
        }
        if ((e.key & 0xFFFF) != dmirecord::kIndexRow) ++*rows;
    };
    // A sound store is checked and counted as it is walked, keeping only the run's groups'
    // entries; any other is decoded whole, every entry kept, for the verdict and its sentences.
    const bool ordinary = judged && decodeOrdinaryStore(window, options, groups, count, store);
    if (judged && !ordinary) {
        store = BagStore{};
        store.path = path;
        s.rowsPerGroup.clear();
        rows = nullptr;
    }
    if (!ordinary) decodeStore(window, options, judged ? nullptr : &groups, store, storeFaults);
    // What the library's open makes of the store, as the bag reader judges it.
    if (judged &&
        judgeStore(window, store, storeFaults, options, s.problems, notes) == StoreVerdict::Refused)
        s.storeProblems = s.problems;
    if (judged && !ordinary)
        for (const BagEntry& e : store.entries) count(e);

    // The run's groups: their records copied one after another, the entries moved to match,
    // and decoded as the bag reader decodes the whole file; with them the records of 0 bytes
    // of any group, which are damage wherever they are (and have nothing to read).
    BagStore mine;
    std::vector<unsigned char> bytes;
    for (std::uint32_t g : groups) s.rowIndexes[g];
    for (const BagEntry& e : store.entries) {
        if (e.state != BagEntryState::Record) continue;
        if (!groups.count(e.key >> 16)) {
            if (readable(e) && e.length == 0) mine.entries.push_back(e);
            continue;
        }
        BagRowIndex* index = nullptr;
        if ((e.key & 0xFFFF) == dmirecord::kIndexRow) {
            // The first index record of the group is the one the library finds.
            BagRowIndex& x = s.rowIndexes[e.key >> 16];
            if (!x.present) index = &x;
            x.present = true;
        }
        if (!readable(e)) continue;
        BagEntry moved = e;
        moved.offset = static_cast<std::uint32_t>(bytes.size());
        if (e.length) {
            const unsigned char* p = window.at(e.offset, e.length);
            if (!p) {
                s.error = "cannot read " + path + ": the record " + hex(e.key) + " cannot be read";
                return;
            }
            bytes.insert(bytes.end(), p, p + e.length);
            if (index) readIndexRows(p, e.length, *index);
        }
        mine.entries.push_back(moved);
    }
    s.recordsDecoded = mine.entries.size();
    std::vector<DmiGroup> decoded;
    std::vector<std::string> dmiProblems;
    decodeDmi(bytes, mine, decoded, dmiProblems, notes);
    s.problems.insert(s.problems.end(), dmiProblems.begin(), dmiProblems.end());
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

BagSummary summarizeBag(const std::string& libraryDir, const std::set<std::uint32_t>& groups,
                        BagReadBack scope) {
    BagSummary s;
    s.location = locateBag(libraryDir);
    std::error_code ec;
    s.exists = std::filesystem::is_regular_file(s.location.absolutePath, ec);
    if (!s.exists) return s;
    readBagSummary(s.location.absolutePath, groups, s, {}, scope);
    return s;
}

}  // namespace host
