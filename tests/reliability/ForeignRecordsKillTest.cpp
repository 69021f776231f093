// Other programs' records survive every kill and every power cut of a fill. The library runs
// in this process on the machine that KOV_MACHINE names, its bag in the memory file system
// (MemoryFileSystem.h). The bag starts with records of other programs (DMI rows and row
// indexes of foreign groups, and a 20 KB record that is no DMI row), rows that another
// machine's fills left in this library's groups, and churn: its index chain is unsorted,
// holds free extents and a spare block, so that the compaction at each fill's open moves
// entries between blocks. Then every gatherer fills its groups in turn, and for each fill and
// each k:
//  - the process is killed before the k-th change (write, size change or flush) to the disk,
//    keeping every write made so far; or the power goes before it, dropping every write not
//    flushed, or keeping some of them (the disk wrote them back in another order); or the
//    k-th write stops half way (a block half written) and the fill goes on;
//  - the library opens what is left, and every foreign record is there byte for byte;
//  - one more fault-free fill leaves every foreign record byte for byte, a store the host
//    finds sound, and the group's row index naming exactly the rows the group holds.
// The test prints the counts: kills tried, foreign records checked, records lost.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "base/ByteOrder.h"
#include "contracts/BagFileFormat.h"
#include "dmibag/BagFile.h"
#include "dmibag/DMIGroupRecord.h"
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
using reliability::Records;

struct Fill {
    std::uint32_t gatherer;
    std::uint16_t group;
};
const Fill kFills[] = {{0, 35}, {1, 36}, {2, 37}, {3, 7}, {3, 19}};

// Groups no gatherer of this library writes.
const std::uint16_t kForeignGroups[] = {1, 2, 5, 8, 20, 34, 38, 100, 0x1234, 0xFFFE};
constexpr std::uint32_t kLargeKey = 0x7FFF0001u;
constexpr std::uint32_t kLargeLength = 20 * 1024;
constexpr std::uint32_t kChurnGroup = 0x0063;

// The bag before the fills, written through a store that is never compacted, in an order
// that leaves the chain unsorted.
Bytes startingBag(const std::string& path) {
    MemoryFileSystem& fs = MemoryFileSystem::instance();
    fs.reset();
    std::mt19937 random(20270103);
    {
        BagFile bag(path.c_str(), 0, kBagSignature, 20, 0xFFFFFFFF, false, false);
        struct Row {
            std::uint16_t group, row;
            std::uint32_t value;
        };
        std::vector<Row> rows;
        for (std::uint16_t g : kForeignGroups)
            for (std::uint16_t r = 1; r <= 3; ++r) rows.push_back({g, r, g * 7u + r});
        // Another machine's rows in this library's groups: more of them, other values.
        for (const Fill& f : kFills)
            for (std::uint16_t r = 0; r <= 15; ++r) rows.push_back({f.group, r, 0xA000u + r});
        std::shuffle(rows.begin(), rows.end(), random);
        std::uint32_t churn = 0;
        for (const Row& r : rows) {
            DMIGroupRecord record(&bag, r.group, r.row, 1, kDmiNeverExpires);
            record.SetIntegerAttribute(1, 5, r.value);
            record.SetStringAttribute(2, 8, "written by another program");
            if (r.group % 3 != 0) record.RegisterRow();
            // Records that come and go between the others: free extents all over.
            unsigned char bytes[40] = {};
            le::put32(bytes, 0, churn);
            bag.Write((kChurnGroup << 16) | churn, bytes, 13 + churn % 27);
            if (churn % 3 != 2) bag.Delete((kChurnGroup << 16) | churn);
            ++churn;
        }
        Bytes large(kLargeLength);
        for (std::uint32_t i = 0; i < kLargeLength; ++i)
            large[i] = static_cast<unsigned char>(random());
        bag.Write(kLargeKey, large.data(), kLargeLength);
    }
    return fs.file(path);
}

bool isForeign(std::uint32_t key) {
    const std::uint16_t group = static_cast<std::uint16_t>(key >> 16);
    if (key == kLargeKey) return true;
    return std::find(std::begin(kForeignGroups), std::end(kForeignGroups), group) !=
           std::end(kForeignGroups);
}

// (tag, row) pairs of a group's row index and the rows it holds, as the host reads them.
struct GroupRows {
    std::set<std::uint32_t> rows;
    std::set<std::uint32_t> indexed;
    bool hasIndex = false;
};

GroupRows groupRows(const Bytes& image, std::uint16_t group) {
    host::BagDocument doc;
    host::decodeBag(image, doc);
    GroupRows out;
    for (const host::DmiGroup& g : doc.groups) {
        if (g.id != group) continue;
        for (const host::DmiRow& r : g.rows) out.rows.insert(r.row);
        out.hasIndex = g.index.present;
        for (const host::DmiIndexNode& n : g.index.nodes) out.indexed.insert(n.row);
    }
    return out;
}

// A power cut keeps some of the writes not yet flushed: none, every other one (from the
// first or from the second), or about half of them at random.
const Fault kFaults[] = {{FaultKind::Kill},
                         {FaultKind::Crash},
                         {FaultKind::CrashKeeping, 0, 0x5555555555555555u},
                         {FaultKind::CrashKeeping, 0, 0xAAAAAAAAAAAAAAAAu},
                         {FaultKind::CrashKeeping, 0, 0x9E3779B97F4A7C15u},
                         {FaultKind::ShortWrite}};

std::string kindName(const Fault& fault) {
    switch (fault.kind) {
        case FaultKind::Kill:
            return "kill";
        case FaultKind::Crash:
            return "power cut";
        case FaultKind::CrashKeeping: {
            char mask[24];
            std::snprintf(mask, sizeof mask, "%016llX",
                          static_cast<unsigned long long>(fault.keep));
            return std::string("power cut keeping the unflushed writes of mask ") + mask;
        }
        default:
            return "short write";
    }
}

class ForeignRecords : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { ASSERT_NO_FATAL_FAILURE(Library::setUp(true)); }
    static void TearDownTestSuite() { Library::tearDown(); }
};

TEST_F(ForeignRecords, SurviveEveryKillAndPowerCutOfEveryFill) {
    // The bag's path is known after a first fill on no bag.
    Library::fill(kFills[0].gatherer, kFills[0].group, std::nullopt);
    ASSERT_FALSE(Library::bagPath().empty());
    const Bytes start = startingBag(Library::bagPath());
    ASSERT_TRUE(reliability::libraryOpens(start));
    Records foreign;
    for (const auto& [key, bytes] : reliability::recordsOf(start))
        if (isForeign(key)) foreign[key] = bytes;
    // Three rows and a row index for each foreign group, and the large record.
    ASSERT_EQ(foreign.size(), 10u * 4 + 1);
    ASSERT_EQ(foreign.at(kLargeKey).size(), kLargeLength);

    std::uint64_t tried = 0, checked = 0, lost = 0;
    std::map<std::string, std::uint64_t> triedByKind;
    MemoryFileSystem& fs = MemoryFileSystem::instance();
    // Each foreign record missing or changed in `image` counts as lost.
    auto checkForeign = [&](const Bytes& image, const std::string& place) {
        const Records now = reliability::recordsOf(image);
        for (const auto& [key, bytes] : foreign) {
            ++checked;
            auto it = now.find(key);
            if (it != now.end() && it->second == bytes) continue;
            ++lost;
            char k[16];
            std::snprintf(k, sizeof k, "0x%08X", key);
            ADD_FAILURE() << place << ": record " << k
                          << (it == now.end() ? " is gone" : " has other bytes");
        }
    };

    Bytes before = start;
    for (const Fill& fill : kFills) {
        const Bytes clean = Library::fill(fill.gatherer, fill.group, before);
        const std::uint64_t changes = fs.mutations(), writes = fs.writes();
        ASSERT_GT(changes, 0u);
        for (const Fault& fault : kFaults) {
            const FaultKind kind = fault.kind;
            const std::uint64_t count = kind == FaultKind::ShortWrite ? writes : changes;
            for (std::uint64_t k = 0; k < count; ++k) {
                const std::string place = std::string(kindName(fault)) + " at change " +
                                          std::to_string(k) + " of the fill of group " +
                                          std::to_string(fill.group);
                const Bytes image =
                    Library::fill(fill.gatherer, fill.group, before, {kind, k, fault.keep});
                ASSERT_TRUE(fs.fired()) << place << " did not happen";
                ++tried;
                ++triedByKind[kind == FaultKind::CrashKeeping ? "partial power cut"
                                                              : kindName(fault)];
                fs.reset();  // (the file system of a process that runs on)
                Bytes opened;
                ASSERT_TRUE(reliability::libraryOpens(image, &opened))
                    << place << ": the library refuses the bag";
                checkForeign(opened, place);

                const Bytes next = Library::fill(fill.gatherer, fill.group, image);
                checkForeign(next, place + ", then a clean fill");
                const reliability::Check check =
                    reliability::hostCheck(next, Library::scratchFile("check.bag"));
                EXPECT_TRUE(check.store.empty())
                    << place << ", then a clean fill: " << check.store.front();
                const GroupRows rows = groupRows(next, fill.group);
                if (rows.hasIndex) {
                    EXPECT_EQ(rows.indexed, rows.rows)
                        << place << ", then a clean fill: the row index of group " << fill.group
                        << " does not name exactly its rows";
                }
            }
        }
        before = clean;
    }
    std::string kinds;
    for (const auto& [kind, n] : triedByKind)
        kinds += (kinds.empty() ? "" : ", ") + std::to_string(n) + " " + kind + "s";
    std::printf("%llu faults tried (%s), %llu foreign records checked, %llu lost\n",
                static_cast<unsigned long long>(tried), kinds.c_str(),
                static_cast<unsigned long long>(checked), static_cast<unsigned long long>(lost));
    EXPECT_EQ(lost, 0u);
}

// The store alone: chains in which compaction must move every entry, with no free place to
// move one through (a full block in descending key order), over two blocks, and with a spare
// block to drop; and ten blocks, every one of which changes, which the compaction stages
// first. Every kill and power cut of the compaction at open (one that keeps some of the
// writes not yet flushed among them) leaves every record; without a fault the chain ends
// sorted and the file as long as before, and a staged compaction flushes a few times, not
// once or twice for each block.
TEST_F(ForeignRecords, CompactionKeepsEveryRecordThroughEveryKill) {
    MemoryFileSystem& fs = MemoryFileSystem::instance();
    const std::string path = "store/KOVRDMI.BAG";
    const struct {
        const char* what;
        std::uint32_t records;
        std::uint32_t deleted;  // of the lowest keys, after writing them all
    } cases[] = {{"one full block, descending keys", 20, 0},
                 {"two blocks, descending keys", 35, 0},
                 {"a spare block to drop", 45, 22},
                 // Every block changes: the records that move are staged first, and the
                 // blocks written and flushed together.
                 {"ten blocks, descending keys", 200, 0},
                 {"ten blocks, the lowest keys deleted", 200, 60}};
    std::uint64_t tried = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs.reset();
        {
            BagFile bag(path.c_str(), 0, kBagSignature, 20, 0xFFFFFFFF, false, false);
            for (std::uint32_t k = c.records; k > 0; --k) {
                unsigned char bytes[24];
                for (std::uint32_t i = 0; i < sizeof bytes; ++i)
                    bytes[i] = static_cast<unsigned char>(k * 31 + i);
                ASSERT_TRUE(bag.Write(0x7A000000u + k, bytes, 9 + k % 16));
            }
            for (std::uint32_t k = 1; k <= c.deleted; ++k) ASSERT_TRUE(bag.Delete(0x7A000000u + k));
        }
        const Bytes start = fs.file(path);
        Records expected = reliability::recordsOf(start);
        ASSERT_EQ(expected.size(), c.records - c.deleted);

        auto compact = [&](const memfs::Fault& fault) {
            fs.reset();
            fs.setFile(path, start);
            fs.arm(fault);
            { BagFile bag(path.c_str(), 0, kBagSignature, 20, 0xFFFFFFFF, false, true); }
            return fs.file(path);
        };
        const Bytes clean = compact({});
        const std::uint64_t changes = fs.mutations();
        ASSERT_GT(changes, 0u) << "nothing to compact";
        // Staging, its link, the blocks, the unlink, the size, a cut tail.
        if (c.records >= 200) {
            EXPECT_LE(fs.flushes(), 6u);
        }
        EXPECT_TRUE(reliability::recordsOf(clean) == expected);
        EXPECT_LE(clean.size(), start.size());
        std::vector<std::uint32_t> order;
        for (std::uint32_t at = 16; at != 0 && at + 244 <= clean.size();
             at = le::get32(clean.data(), at))
            for (std::uint32_t e = 0; e < 20; ++e)
                if (le::get32(clean.data(), at + 4 + 12 * e) != 0xFFFFFFFFu)
                    order.push_back(le::get32(clean.data(), at + 4 + 12 * e));
        EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
        EXPECT_EQ(order.size(), expected.size());

        for (const Fault& fault : kFaults) {
            if (fault.kind == FaultKind::ShortWrite) continue;
            for (std::uint64_t k = 0; k < changes; ++k) {
                const Bytes image = compact({fault.kind, k, fault.keep});
                ++tried;
                fs.reset();
                Bytes opened;
                ASSERT_TRUE(reliability::libraryOpens(image, &opened))
                    << kindName(fault) << " before change " << k;
                EXPECT_TRUE(reliability::recordsOf(opened) == expected)
                    << kindName(fault) << " before change " << k << " lost a record";
            }
        }
    }
    std::printf("%llu kills and power cuts of compactions tried\n",
                static_cast<unsigned long long>(tried));
}

}  // namespace
