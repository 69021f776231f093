/*
 * Works out from each DMI call's packet which rows and identifying attributes its group should
 * hold, then compares them with the bag as it was read back. verifyBag drives this: expectationFor
 * finds the packet by the call's index and picks a row builder by its group, and the checks go
 * from the bag as a whole down to single attributes and then the row index, keeping the first
 * problem found. bagTrouble stands apart and asks the file system, then the read-back summary, why
 * a bag could not be written. Neither changes the run or the bag.
 */
#include "host/run/BagVerification.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <map>
#include <optional>

#include "base/ByteOrder.h"
#include "contracts/AdapterDataPacket.h"
#include "contracts/DetailedLayoutPacket.h"
#include "contracts/DmiGroups.h"
#include "contracts/DmiRecords.h"
#include "contracts/EisaInfoPacket.h"
#include "contracts/PciInfoPacket.h"
#include "host/packets/PacketDecoders.h"
#include "host/system/BagFileKind.h"
#include "host/system/FileAccess.h"

namespace fs = std::filesystem;

namespace host {

namespace {

// What a row must hold: attribute id -> value (text or integer).
struct RowIdentity {
    // PCI rows count from 0; adapter, EISA and layout rows, and the placeholder row, count from 1.
    std::uint32_t row = 0;
    std::vector<std::pair<std::uint32_t, BagValue>> attributes;
};

// When `known` is false the other fields say nothing. Known without data means one placeholder
// row. When `exact` is false, `rows` lists only what must be there at least, and the group may
// hold more.
struct Expectation {
    bool known = false;  // the packet could be read
    bool hasData = false;
    bool exact = true;
    std::vector<RowIdentity> rows;
};

// Four upper-case digits with leading zeros, since the result is compared as text with the bag:
// 0x1AF becomes "01AF". The mask keeps the text within the buffer.
std::string hex4(std::uint32_t v) {
    char text[8];
    std::snprintf(text, sizeof text, "%04X", v & 0xFFFF);
    return text;
}

// Points into the run's own packet list, so it is good only while that list is unchanged. Null
// when no packet has this index.
const Packet* packetOf(const RunRecord& run, std::uint32_t index) {
    for (const auto& p : run.packets)
        if (p.index == index) return &p;
    return nullptr;
}

// The packet's bytes, when the gatherer handed out one of `id`; empty when it had none.
std::optional<std::vector<std::uint8_t>> packetBytes(const Packet* p, std::uint32_t id) {
    // Three outcomes must stay apart: no packet, or one that is short or has another id, is
    // nullopt and ends as "cannot be compared"; a packet that was not filled is an empty vector
    // and leads to the placeholder row.
    if (!p) return std::nullopt;
    if (!p->filled) return std::vector<std::uint8_t>{};
    if (p->bytes.size() < 8 || p->packetId() != id) return std::nullopt;
    return p->bytes;
}

// What the placeholder row holds in its key attribute.
constexpr std::int64_t kNone = -1;

// Row 1 for every group that uses it, even PCI, whose real rows start at 0.
RowIdentity placeholder(std::uint32_t attribute) {
    return RowIdentity{1, {{attribute, BagValue{kNone}}}};
}

Expectation pciRows(const Packet* packet) {
    Expectation e;
    auto bytes = packetBytes(packet, kPciPacketId);
    if (!bytes) return e;
    e.known = true;
    const auto& b = *bytes;
    using namespace pcipacket;
    // A packet that is too short and one whose present flag is 0 both mean that the gatherer has
    // no data.
    if (b.size() < kHeaderSize || le::get16(b.data(), kPresent) == 0) {
        e.rows.push_back(placeholder(pciattr::kBusNumber));  // -1
        return e;
    }
    e.hasData = true;
    const std::uint16_t lastBus = le::get16(b.data(), kLastBus);
    std::uint32_t row = 0;
    // The last bus is included, so a value of 0 still visits one block. The second bound keeps the
    // walk inside the fixed table of blocks.
    for (std::size_t bus = 0; bus <= lastBus && bus < kBusCount; ++bus) {
        const std::size_t at = kBlocks + bus * kBlockSize;
        // A block whose header is cut off ends the walk, and the rows collected so far stand.
        if (at + kRecords > b.size()) break;
        const std::uint16_t busNumber = le::get16(b.data(), at + kBusNumber);
        // Capped at what one block can hold, so a larger count does not run on into the next bus's
        // block.
        const auto count =
            std::min<std::size_t>(le::get16(b.data(), at + kDeviceCount), kMaxRecords);
        for (std::size_t i = 0; i < count; ++i) {
            const std::size_t r = at + kRecords + i * kRecordSize;
            if (r + kRecordSize > b.size()) break;
            RowIdentity id;
            // Rows are numbered across buses: with three records on bus 0 (rows 0 to 2), the first
            // record on bus 1 is row 3.
            id.row = row++;
            // The record's field constants count 16-bit words, hence the doubling to bytes. The
            // bus number is an integer and the other three are hexadecimal text; the types matter,
            // because sameValue never finds a text equal to a number.
            id.attributes = {
                {pciattr::kVendorId, hex4(le::get16(b.data(), r + 2 * kVendorId))},
                {pciattr::kDeviceId, hex4(le::get16(b.data(), r + 2 * kDeviceId))},
                {pciattr::kBusNumber, std::int64_t{busNumber}},
                {pciattr::kDeviceNumber, hex4(le::get16(b.data(), r + 2 * kDeviceNumber))}};
            e.rows.push_back(std::move(id));
        }
    }
    return e;
}

// Follows a chain of records of varying length, where each record's length leads to the next one.
Expectation adapterRows(const Packet* packet) {
    Expectation e;
    auto bytes = packetBytes(packet, kAdapterPacketId);
    if (!bytes) return e;
    e.known = true;
    const auto& b = *bytes;
    if (b.size() < adapterpacket::kHeaderSize) {
        e.rows.push_back(placeholder(adapterattr::kSlot));  // -1: no data
        return e;
    }
    e.hasData = true;
    const std::uint16_t systemBoard = le::get16(b.data(), adapterpacket::kSystemBoardPresent);
    const std::uint16_t slots = le::get16(b.data(), adapterpacket::kSlotCount);
    std::size_t at = le::get32(b.data(), adapterpacket::kFirstRecordOffset);
    // The system board adds a record to the chain but no row: with 3 slots and a system board,
    // four records are visited and the fourth adds nothing.
    const std::size_t records = std::size_t{slots} + (systemBoard ? 1 : 0);
    for (std::size_t i = 0; i < records; ++i) {
        if (at + adapterrecord::kRecordLength + 2 > b.size()) break;
        const std::uint16_t adapterId = le::get16(b.data(), at + adapterrecord::kAdapterId);
        const std::uint16_t length = le::get16(b.data(), at + adapterrecord::kRecordLength);
        if (i < slots) {
            const auto row = static_cast<std::uint32_t>(i + 1);
            e.rows.push_back(RowIdentity{row,
                                         {{adapterattr::kRow, std::int64_t{row}},
                                          {adapterattr::kAdapterId, hex4(adapterId)}}});
        }
        // A length of 0 would keep the walk on the same record. The test comes after the row is
        // added, so this record still counts.
        if (length == 0) break;
        at += length;
    }
    return e;
}

Expectation eisaRows(const Packet* packet) {
    Expectation e;
    auto bytes = packetBytes(packet, kEisaPacketId);
    if (!bytes) return e;
    e.known = true;
    const auto& b = *bytes;
    if (b.size() < eisapacket::kSlotTable) {
        e.rows.push_back(placeholder(eisaattr::kSlotNumber));  // -1
        return e;
    }
    e.hasData = true;
    const std::uint32_t slots = le::get32(b.data(), eisapacket::kSlotCount);
    for (std::uint32_t i = 0; i < slots; ++i) {
        RowIdentity id{i + 1, {}};
        const std::size_t at = eisapacket::kSlotTable + std::size_t{i} * eisaslotrecord::kSize;
        // Each slot is due a row, but only one with a whole record in the fixed table has a slot
        // number to compare. For the others just the row's presence is checked.
        if (i < eisapacket::kMaxSlotRecords && at + eisaslotrecord::kSize <= b.size())
            id.attributes.push_back(
                {eisaattr::kSlotNumber,
                 std::int64_t{le::get16(b.data(), at + eisaslotrecord::kSlotNumber)}});
        e.rows.push_back(std::move(id));
    }
    return e;
}

Expectation layoutRows(const Packet* packet, std::uint32_t group) {
    Expectation e;
    // Set before the packet is looked at, so a layout packet that cannot be read leads to the
    // loose expectation below and not to "cannot be compared".
    e.known = true;
    e.hasData = true;
    if (group == dmigroup::kSlotCount) {
        e.rows.push_back(RowIdentity{1, {}});
        return e;
    }
    auto bytes = packetBytes(packet, kLayoutPacketId);
    const std::uint16_t entries = bytes && bytes->size() >= layoutpacket::kHeaderSize
                                      ? le::get16(bytes->data(), layoutpacket::kSlotCount)
                                      : std::uint16_t{0};
    // The first entry's offset tells two cases of zero entries apart. When it points just past the
    // header there is a physical slot table that happens to be empty, and the expectation is exact
    // with no rows.
    if (entries == 0 && bytes && bytes->size() >= layoutpacket::kHeaderSize &&
        le::get16(bytes->data(), layoutpacket::kFirstEntry) == layoutpacket::kHeaderSize)
        return e;  // a physical slot table without entries: no row at all
    if (entries == 0) {
        // Rows of the option-select slots or the placeholder row: from row 1 on.
        e.exact = false;
        e.rows.push_back(RowIdentity{1, {}});
        return e;
    }
    // Rows stop at 65534 even if the packet counts 65535 entries. They carry no attributes, so
    // only their presence is compared.
    for (std::uint32_t i = 1; i <= entries && i <= 0xFFFE; ++i) e.rows.push_back({i, {}});
    return e;
}

Expectation expectationFor(const RunRecord& run, const DmiCall& call) {
    const Packet* packet = packetOf(run, call.index);
    switch (call.group) {
        case dmigroup::kAdapters:
            return adapterRows(packet);
        case dmigroup::kPciFunctions:
            return pciRows(packet);
        case dmigroup::kEisaSlots:
            return eisaRows(packet);
        case dmigroup::kSlotCount:
        case dmigroup::kSlotLayout:
            return layoutRows(packet, call.group);
        default:
            // A group without a row builder gets a default expectation, which is not known and so
            // cannot be compared.
            return {};
    }
}

// Text is quoted and integers are bare, so a message shows the difference between "8" and 8.
std::string valueText(const BagValue& v) {
    if (const auto* s = std::get_if<std::string>(&v)) return "\"" + *s + "\"";
    return std::to_string(std::get<std::int64_t>(v));
}

// An attribute the row lacks never matches, whatever value is wanted.
bool sameValue(const BagRow& row, std::uint32_t attribute, const BagValue& want) {
    auto it = row.find(attribute);
    if (it == row.end()) return false;
    if (it->second == want) return true;
    // -1 may read back as its 32-bit pattern.
    const auto* a = std::get_if<std::int64_t>(&it->second);
    const auto* b = std::get_if<std::int64_t>(&want);
    // Only two integers get this second chance, by their low 32 bits: -1 and 4294967295 count as
    // equal.
    return a && b && (static_cast<std::uint32_t>(*a) == static_cast<std::uint32_t>(*b));
}

// Group 7 has one row and no row index; every other group a fill writes has one, naming
// each row it holds and nothing else.
bool hasRowIndex(std::uint32_t group) {
    return group != dmigroup::kSlotCount;
}

// Returns the first problem as a sentence, or an empty string. Both row lists must be ascending,
// because set_difference relies on it.
std::string indexProblem(const std::string& g, const BagRowIndex& index,
                         const std::vector<std::uint32_t>& rows) {
    // A group that holds no row (a slot table without entries) needs no index to find one.
    if (!index.present) return rows.empty() ? "" : g + " has no row index";
    if (!index.wellFormed) return "the row index of " + g + " is malformed";
    // An index naming 1, 2 and 5 over rows 1, 2 and 3 gives `missing` 5 and `unnamed` 3. Only the
    // first is reported, since nodes without a row come before rows without a node.
    std::vector<std::uint32_t> missing, unnamed;
    std::set_difference(index.rows.begin(), index.rows.end(), rows.begin(), rows.end(),
                        std::back_inserter(missing));
    std::set_difference(rows.begin(), rows.end(), index.rows.begin(), index.rows.end(),
                        std::back_inserter(unnamed));
    if (!missing.empty())
        return "the row index of " + g + " names " + describeRows(missing) +
               ", which the group does not hold";
    if (!unnamed.empty())
        return "the row index of " + g + " does not name " + describeRows(unnamed);
    return "";
}

}  // namespace

std::string describeRows(const std::vector<std::uint32_t>& rows) {
    if (rows.empty()) return "no rows";
    if (rows.size() == 1) return "row " + std::to_string(rows.front());
    // Needs ascending rows without duplicates. 2, 3, 4 gives 4 - 2 + 1 = 3, the number of rows, so
    // a range is printed; 1, 3, 4 gives 4 against 3 rows and is listed one by one.
    bool contiguous = rows.back() - rows.front() + 1 == rows.size();
    if (contiguous)
        return "rows " + std::to_string(rows.front()) + " to " + std::to_string(rows.back());
    std::string out = "rows ";
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (i > 0) out += i + 1 == rows.size() ? " and " : ", ";
        out += std::to_string(rows[i]);
    }
    return out;
}

std::vector<GroupCheck> verifyBag(const RunRecord& run, const BagSummary& bag) {
    std::vector<GroupCheck> checks;
    // The row indexes of the run's groups, as the read-back found them.
    const std::map<std::uint32_t, BagRowIndex>& indexes = bag.rowIndexes;
    for (const DmiCall& call : run.dmi) {
        GroupCheck c;
        c.group = call.group;
        c.index = call.index;
        c.result = call.result;
        const Expectation e = expectationFor(run, call);
        c.hasData = e.hasData;
        c.exact = e.exact;
        for (const auto& r : e.rows) c.expectedRows.push_back(r.row);
        // Stays null when the bag was not read or lacks the group; foundRows is then empty.
        const BagGroup* group = nullptr;
        if (bag.read) {
            auto it = bag.contents.find(call.group);
            if (it != bag.contents.end()) group = &it->second;
        }
        if (group)
            for (const auto& [row, values] : *group) c.foundRows.push_back(row);
        const std::string g = "group " + std::to_string(c.group);
        // The order matters, as each branch relies on the ones before it having passed. A group
        // without rows gets through only when the expectation is exactly no rows, and front() and
        // back() are reached only with rows present.
        if (!bag.exists) {
            c.problem = g + " is not in the bag: there is no bag file";
        } else if (!bag.read) {
            c.problem = g + " cannot be read back: " + bag.error;
        } else if (!e.known) {
            c.problem = g + " cannot be compared: the gatherer's data buffer cannot be read";
        } else if (c.foundRows.empty() && !(e.exact && e.rows.empty())) {
            c.problem = g + " is not in the bag";
        } else if (e.exact && c.foundRows != c.expectedRows) {
            c.problem = g + " holds " + describeRows(c.foundRows) + ", the fill wrote " +
                        describeRows(c.expectedRows);
        } else if (!e.exact &&
                   (c.foundRows.front() != 1 || c.foundRows.back() != c.foundRows.size())) {
            // Ascending rows that start at 1 and end at their own count have no gap: 1, 2, 3
            // passes, while 1, 3 fails because 3 is not 2.
            c.problem = g + " holds " + describeRows(c.foundRows) + ", not rows from 1 on";
        } else {
            // Every wanted row exists by now: an exact expectation has matched the found rows, and
            // a loose one wants only row 1, which was just checked. So at() finds its row, and
            // with no wanted rows the null group is not touched.
            for (const auto& want : e.rows) {
                const BagRow& have = group->at(want.row);
                for (const auto& [attribute, value] : want.attributes) {
                    if (sameValue(have, attribute, value)) continue;
                    auto it = have.find(attribute);
                    c.problem =
                        g + " row " + std::to_string(want.row) + " attribute " +
                        std::to_string(attribute) + " holds " +
                        (it == have.end() ? std::string("nothing") : valueText(it->second)) +
                        ", this run found " + valueText(value);
                    break;
                }
                // The inner break leaves only the attribute loop; this one ends the row loop, so
                // the first mismatch is the one reported.
                if (!c.problem.empty()) break;
            }
        }
        // The rows are as the fill wrote them; so must the index be that finds them.
        if (c.problem.empty() && hasRowIndex(c.group)) {
            // The index is held against the rows found, not those expected, because a loose
            // expectation lists just row 1 while the group may hold more.
            auto it = indexes.find(c.group);
            c.problem = it == indexes.end() ? g + "'s row index cannot be read back"
                                            : indexProblem(g, it->second, c.foundRows);
        }
        // Tested last, so a problem with the contents is reported first. A result of 0 is accepted
        // when the gatherer had no data.
        if (c.problem.empty() && c.hasData && call.result == 0)
            c.problem = g + ": VUZI_FillDMIInfo returned 0";
        c.ok = c.problem.empty();
        checks.push_back(std::move(c));
    }
    return checks;
}

// Tests run from the folder to the file to its contents, and the first reason that applies is
// returned.
std::string bagTrouble(const BagSummary& bag) {
    const std::string path = bag.location.absolutePath;
    const fs::path folder = fs::path(path).parent_path();
    std::error_code ec;
    // The error code overload does not throw; a folder that is missing comes back as a status for
    // which exists() is false.
    const auto folderStatus = fs::status(folder, ec);
    if (!fs::exists(folderStatus)) return "the folder " + folder.string() + " does not exist";
    if (!fs::is_directory(folderStatus)) return folder.string() + " is not a folder";
    // Does not follow links, so a link to a folder is not called a folder here and goes on to the
    // next test.
    const auto link = fs::symlink_status(path, ec);
    if (fs::is_directory(link)) return path + " is a folder, not a file";
    // A link, a second name, a device or another owner's file: the library refuses to write.
    if (const std::string unsafe = unsafeBagReason(path); !unsafe.empty())
        return path + " " + unsafe + "; the library writes no rows into it";
    if (!fs::exists(link)) {
        // Creating a file needs write access to its folder, so that is tested only while the file
        // is missing.
        if (!mayWrite(folder.string()))
            return "the folder " + folder.string() +
                   " is not writable, so the bag cannot be "
                   "created there";
        return "the bag was not created";
    }
    if (!ownedByThisUser(path)) return path + " belongs to another user";
    if (!mayWrite(path)) return path + " is not writable";
    // The file system explains nothing by this point, so what the read-back met comes next; of
    // several store problems just the first is given.
    if (!bag.read) return "it cannot be read: " + bag.error;
    if (!bag.storeProblems.empty()) return "the library refuses it: " + bag.storeProblems.front();
    return "";
}

}  // namespace host
