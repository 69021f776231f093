// A fill leaves its group holding exactly the rows it writes. The library runs in this
// process on the machine that KOV_MACHINE names, its bag in the memory file system
// (MemoryFileSystem.h). For every gatherer's fill, on a bag whose group an earlier fill left
// with more rows than this fill writes, fewer, or the same rows:
//  - afterwards the group holds exactly the rows of a fill on no bag, and its row index maps
//    exactly those rows (the same tag -> row pairs);
//  - with rows to remove, the index goes first, then the rows in ascending order: at every
//    point a machine going down could stop the fill, the rows already gone are the lowest
//    ones, and while some are gone and some are left the group has no index;
//  - a group holding no other row is not touched: the removal writes nothing.
// Run once per machine: the example machines give the rows paths, the empty machine the
// placeholder path of every gatherer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/ByteOrder.h"
#include "contracts/BagFileFormat.h"
#include "contracts/DmiRecords.h"
#include "dmibag/BagFile.h"
#include "dmibag/DMIGroupRecord.h"
#include "dmibag/DMIStaleRows.h"
#include "host/bag/BagReader.h"
#include "tests/reliability/BagImage.h"
#include "tests/reliability/MemoryBagLibrary.h"
#include "tests/reliability/MemoryFileSystem.h"

namespace {

using memfs::Bytes;
using memfs::Fault;
using memfs::FaultKind;
using memfs::MemoryFileSystem;
using Library = reliability::MemoryBagLibrary;

struct Fill {
    std::uint32_t gatherer;
    std::uint16_t group;
};
const Fill kFills[] = {{0, 35}, {1, 36}, {2, 37}, {3, 7}, {3, 19}};

constexpr std::uint32_t kIndexRow = 0xFFFF;

// What a group holds in an image: its rows and its index's (tag, row) pairs.
struct GroupState {
    std::set<std::uint32_t> rows;
    bool indexPresent = false;
    std::set<std::pair<std::uint16_t, std::uint16_t>> nodes;
};

GroupState groupState(const Bytes& image, std::uint16_t group) {
    GroupState s;
    host::BagDocument doc;
    host::decodeBag(image, doc);
    for (const host::BagEntry& e : doc.store.entries) {
        if (e.state != host::BagEntryState::Record || (e.key >> 16) != group) continue;
        if ((e.key & 0xFFFF) == kIndexRow) continue;
        s.rows.insert(e.key & 0xFFFF);
    }
    for (const host::DmiGroup& g : doc.groups) {
        if (g.id != group || !g.index.present) continue;
        s.indexPresent = true;
        for (const host::DmiIndexNode& n : g.index.nodes) s.nodes.insert({n.tag, n.row});
    }
    return s;
}

std::string rowList(const std::set<std::uint32_t>& rows) {
    std::string out;
    for (std::uint32_t r : rows) out += (out.empty() ? "" : " ") + std::to_string(r);
    return "{" + out + "}";
}

class StaleRows : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { ASSERT_NO_FATAL_FAILURE(Library::setUp(false)); }
    static void TearDownTestSuite() { Library::tearDown(); }

    // One fill on `before` (no file when empty) with `fault` armed; the image afterwards.
    static Bytes fill(const Fill& f, const Bytes& before, const Fault& fault = {}) {
        return Library::fill(f.gatherer, f.group,
                             before.empty() ? std::nullopt : std::optional<Bytes>(before), fault);
    }

    // A bag whose group holds `rows`, each keyed by its row number and entered in the
    // group's index (group 7 has none), every attribute of other values than a fill gives.
    static Bytes seeded(std::uint16_t group, const std::set<std::uint32_t>& rows) {
        MemoryFileSystem& fs = MemoryFileSystem::instance();
        fs.reset();
        {
            BagFile bag(Library::bagPath().c_str(), 0, kBagSignature, 20, 0xFFFFFFFF, false, true);
            for (std::uint32_t r : rows) {
                const bool indexed = group != 7;
                DMIGroupRecord row(&bag, group, static_cast<std::uint16_t>(r), indexed ? 1 : 0,
                                   kDmiNeverExpires);
                row.SetIntegerAttribute(1, dmirecord::kTypeInteger, r);
                row.SetStringAttribute(2, dmirecord::kTypeDisplayString, "left by an earlier fill");
                row.SetIntegerAttribute(9, dmirecord::kTypeInteger, 0xDEAD);
                if (indexed) row.RegisterRow();
            }
        }
        return fs.file(Library::bagPath());
    }
};

TEST_F(StaleRows, EveryFillLeavesExactlyItsOwnRowsAndAnIndexOfThem) {
    for (const Fill& f : kFills) {
        const GroupState fresh = groupState(fill(f, {}), f.group);
        ASSERT_FALSE(Library::bagPath().empty());
        ASSERT_FALSE(fresh.rows.empty()) << "group " << f.group << ": a fill writes its group";
        const std::uint32_t top = *fresh.rows.rbegin();
        if (f.group == 7) {
            EXPECT_FALSE(fresh.indexPresent);
        } else {
            std::set<std::uint32_t> indexed;
            for (const auto& n : fresh.nodes) indexed.insert(n.second);
            EXPECT_EQ(indexed, fresh.rows) << "group " << f.group;
        }

        std::set<std::uint32_t> more = fresh.rows;
        for (std::uint32_t r = top + 1; r <= top + 3; ++r) more.insert(r);
        if (!fresh.rows.count(0)) more.insert(0);  // a row below the fill's first
        std::set<std::uint32_t> fewer = fresh.rows;
        fewer.erase(top);
        const struct {
            const char* name;
            std::set<std::uint32_t> rows;
        } cases[] = {{"more rows", more}, {"fewer rows", fewer}, {"the same rows", fresh.rows}};
        for (const auto& c : cases) {
            const GroupState after = groupState(fill(f, seeded(f.group, c.rows)), f.group);
            const std::string where = "group " + std::to_string(f.group) + ", a bag with " +
                                      c.name + " " + rowList(c.rows);
            EXPECT_EQ(after.rows, fresh.rows) << where << ": holds " << rowList(after.rows)
                                              << ", a fill on no bag " << rowList(fresh.rows);
            EXPECT_EQ(after.indexPresent, fresh.indexPresent) << where;
            // The index maps exactly the rows written, each under the tag a fill gives it.
            EXPECT_EQ(after.nodes, fresh.nodes) << where;
        }
    }
}

TEST_F(StaleRows, TheIndexGoesFirstThenTheRowsInAscendingOrder) {
    MemoryFileSystem& fs = MemoryFileSystem::instance();
    for (const Fill& f : kFills) {
        const GroupState fresh = groupState(fill(f, {}), f.group);
        ASSERT_FALSE(fresh.rows.empty());
        std::set<std::uint32_t> seededRows = fresh.rows;
        const std::uint32_t top = *fresh.rows.rbegin();
        for (std::uint32_t r = top + 1; r <= top + 4; ++r) seededRows.insert(r);
        const Bytes before = seeded(f.group, seededRows);
        std::vector<std::uint32_t> stale;
        for (std::uint32_t r : seededRows)
            if (!fresh.rows.count(r)) stale.push_back(r);

        fill(f, before);
        const std::uint64_t mutations = fs.mutations();
        for (std::uint64_t k = 0; k < mutations; ++k) {
            fill(f, before, Fault{FaultKind::Crash, k});
            const GroupState at = groupState(fs.file(Library::bagPath()), f.group);
            std::size_t gone = 0;
            while (gone < stale.size() && !at.rows.count(stale[gone])) ++gone;
            const std::string where =
                "group " + std::to_string(f.group) + ", crash at change " + std::to_string(k);
            for (std::size_t i = gone; i < stale.size(); ++i)
                EXPECT_TRUE(at.rows.count(stale[i]))
                    << where << ": stale row " << stale[i] << " is gone before a lower one";
            // While rows are being removed the group has no index: the old one went first,
            // the new one comes with the rows the fill writes after the removal.
            if (gone > 0 && gone < stale.size()) {
                EXPECT_FALSE(at.indexPresent) << where << ": an index while rows go";
            }
        }
    }
}

TEST_F(StaleRows, AGroupWithoutOtherRowsIsNotTouched) {
    MemoryFileSystem& fs = MemoryFileSystem::instance();
    const std::uint16_t group = 36;
    const Bytes before = seeded(group, {0, 1, 2});
    const struct {
        std::uint32_t first, count;
        bool removes;
    } cases[] = {{0, 3, false}, {0, 10, false}, {1, 2, true}, {0, 2, true}, {5, 1, true}};
    for (const auto& c : cases) {
        fs.reset();
        fs.setFile(Library::bagPath(), before);
        {
            BagFile bag(Library::bagPath().c_str(), 0, kBagSignature, 20, 0xFFFFFFFF, false, true);
            const std::uint64_t before = fs.mutations();
            RemoveStaleRows(&bag, group, c.first, c.count);
            EXPECT_EQ(fs.mutations() > before, c.removes)
                << "rows " << c.first << " to " << c.first + c.count - 1;
        }
        const GroupState after = groupState(fs.file(Library::bagPath()), group);
        for (std::uint32_t r : {0u, 1u, 2u}) {
            EXPECT_EQ(after.rows.count(r) == 1,
                      (r >= c.first && r - c.first < c.count) || !c.removes)
                << "row " << r;
        }
        EXPECT_EQ(after.indexPresent, !c.removes);
    }
    RemoveStaleRows(nullptr, group, 0, 1);  // no bag: nothing to do
}

}  // namespace
