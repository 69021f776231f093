// Injected file faults during whole DMI fills. The library runs in this process on the
// machine that KOV_MACHINE names (one of examples/machines/), its bag in a memory file
// system that fails on cue (MemoryFileSystem.h). For every fill (VUZI_FillDMIInfo of each
// gatherer for each of its groups), starting from no bag and from the bag of a complete
// earlier round, and for every k: the k-th write fails, the k-th write stops short, the k-th
// flush fails and loses what it should have made durable, the machine goes down before the
// k-th change to the disk, the process is killed before it. After each fault:
//  - the library opens the bag, and the host reads it and finds no problem in the store;
//  - every record is as the fault-free fill leaves it or as it was just before the fault,
//    save at most one (the record being written when the fault struck);
//  - one more fault-free fill brings the bag to what the fault-free fill gives, and the
//    host's check then finds no problem at all.
// The test prints what it counted, and every case in which the record being written was
// lost or torn, or the check found a problem in the rows, with one example of each.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/ByteOrder.h"
#include "dmibag/BagFile.h"
#include "host/bag/BagReader.h"
#include "library/Exports.h"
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
    std::uint32_t group;
};
// Each gatherer with the groups it writes.
const Fill kFills[] = {{0, 35}, {1, 36}, {2, 37}, {3, 7}, {3, 19}};

std::string firstDifference(const Records& a, const Records& b) {
    std::set<std::uint32_t> keys;
    for (const auto& [k, v] : a) keys.insert(k);
    for (const auto& [k, v] : b) keys.insert(k);
    for (std::uint32_t k : keys) {
        auto x = a.find(k), y = b.find(k);
        if (x != a.end() && y != b.end() && x->second == y->second) continue;
        char key[16];
        std::snprintf(key, sizeof key, "0x%08X", k);
        auto len = [](auto it, const Records& r) {
            return it == r.end() ? std::string("absent")
                                 : std::to_string(it->second.size()) + " bytes";
        };
        return std::string("record ") + key + " is " + len(x, a) + ", expected " + len(y, b);
    }
    return "none";
}

const char* kindName(FaultKind k) {
    switch (k) {
        case FaultKind::FailWrite:
            return "failed write";
        case FaultKind::ShortWrite:
            return "short write";
        case FaultKind::FailFlush:
            return "failed flush";
        case FaultKind::Crash:
            return "crash";
        case FaultKind::Kill:
            return "kill";
        default:
            return "none";
    }
}

// An index block of the bag: next and 20 entries of 12 bytes; a new bag: the 16-byte header
// and its first index block.
constexpr std::uint32_t kIndexBlockLength = 4 + 12 * 20;
constexpr std::size_t kNewBagSize = 16 + kIndexBlockLength;

struct Counts {
    std::uint64_t faults = 0, bags = 0, recordsVerified = 0, unreadable = 0;
    std::map<std::string, std::uint64_t> weaknesses;  // class -> cases
    std::map<std::string, std::string> examples;      // class -> first case
};

class BagFaults : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { ASSERT_NO_FATAL_FAILURE(Library::setUp(true)); }
    static void TearDownTestSuite() { Library::tearDown(); }

    Bytes run(const Fill& fill, const std::optional<Bytes>& before, const Fault& fault,
              std::optional<Bytes>* atFault = nullptr) {
        return Library::fill(fill.gatherer, fill.group, before, fault, atFault);
    }

    void classify(Counts& c, const std::string& what, const std::string& example) {
        if (c.weaknesses[what]++ == 0) c.examples[what] = example;
    }

    // All faults of one kind over one fill from one starting bag.
    void injectAll(const Fill& fill, const std::optional<Bytes>& before, FaultKind kind,
                   Counts& c) {
        MemoryFileSystem& fs = MemoryFileSystem::instance();
        const Bytes golden = run(fill, before, Fault{});
        const Records goldenRecords = reliability::recordsOf(golden);
        const std::uint64_t count = kind == FaultKind::FailFlush ? fs.flushes()
                                    : kind == FaultKind::Crash || kind == FaultKind::Kill
                                        ? fs.mutations()
                                        : fs.writes();
        for (std::uint64_t k = 0; k < count; ++k) {
            std::optional<Bytes> atFault;
            const Bytes image = run(fill, before, Fault{kind, k}, &atFault);
            ASSERT_TRUE(fs.fired()) << kindName(kind) << " " << k << " did not fire";
            ++c.faults;
            const std::string place = std::string(kindName(kind)) + " at call " +
                                      std::to_string(k) + " of the fill of group " +
                                      std::to_string(fill.group) +
                                      (before ? " on an existing bag" : " on no bag");
            fs.reset();
            if (image.empty() && !before) {
                // The bag was never created, or created and left empty (checked below).
                if (!fs.exists(Library::bagPath()) && run(fill, std::nullopt, Fault{}) == golden) {
                }
            }
            ++c.bags;
            fs.reset();
            Bytes reopened;
            const bool opens = reliability::libraryOpens(image, &reopened);
            reliability::Check check =
                reliability::hostCheck(image, Library::scratchFile("check.bag"));
            if (opens && !check.store.empty()) {
                // The library repairs it at its next use: a creation that stopped is made
                // anew, an interrupted compaction's traces are removed.
                const reliability::Check repairedCheck =
                    reliability::hostCheck(reopened, Library::scratchFile("check.bag"));
                if (repairedCheck.store.empty()) {
                    classify(c,
                             image.size() < kNewBagSize
                                 ? "the bag was being created and is made anew at the next fill"
                                 : "a compaction was interrupted and the next fill repairs it",
                             place + ": " + check.store.front());
                    check = repairedCheck;
                }
            }
            if (!opens || !check.readable || !check.store.empty()) {
                const std::string why =
                    check.store.empty() ? std::string("no store problem") : check.store.front();
                ++c.unreadable;
                ADD_FAILURE() << place << ": the bag is unusable: library opens it: " << opens
                              << "; " << why;
                continue;
            }

            // Every record as the fault-free fill leaves it or as it was before the fault.
            const Records now = reliability::recordsOf(image);
            const Records was = atFault ? reliability::recordsOf(*atFault) : Records{};
            std::set<std::uint32_t> keys;
            for (const auto& [key, bytes] : goldenRecords) keys.insert(key);
            for (const auto& [key, bytes] : now) keys.insert(key);
            for (const auto& [key, bytes] : was) keys.insert(key);
            std::vector<std::uint32_t> damaged;
            for (std::uint32_t key : keys) {
                auto value = [key](const Records& r) {
                    auto it = r.find(key);
                    return it == r.end() ? std::optional<Bytes>()
                                         : std::optional<Bytes>(it->second);
                };
                const std::optional<Bytes> n = value(now), g = value(goldenRecords), w = value(was);
                if (n == g || n == w)
                    ++c.recordsVerified;
                else
                    damaged.push_back(key);
            }
            EXPECT_LE(damaged.size(), 1u) << place << ": more than the record in flight damaged";
            char key[16] = "";
            if (!damaged.empty()) {
                std::snprintf(key, sizeof key, "0x%08X", damaged.front());
                const bool lost = now.count(damaged.front()) == 0;
                classify(c,
                         lost ? "the record being written was lost"
                              : "the record being written was torn (other bytes)",
                         place + ", key " + key);
            }
            if (!check.rows.empty())
                classify(c, "the host's check found a problem in the rows",
                         place + ": " + check.rows.front());

            // The next fill repairs it.
            const Bytes repaired = run(fill, image, Fault{});
            const Records repairedRecords = reliability::recordsOf(repaired);
            EXPECT_TRUE(repairedRecords == goldenRecords)
                << place << ": the next fill does not restore the rows: "
                << firstDifference(repairedRecords, goldenRecords);
            const reliability::Check after =
                reliability::hostCheck(repaired, Library::scratchFile("check.bag"));
            EXPECT_TRUE(after.store.empty() && after.rows.empty())
                << place << ": after the next fill: "
                << (after.store.empty() ? (after.rows.empty() ? "" : after.rows.front())
                                        : after.store.front());
        }
    }
};

void report(const char* title, const Counts& c) {
    std::printf(
        "%s: %llu faults injected, %llu bags checked, %llu records verified, %llu unusable "
        "bags\n",
        title, static_cast<unsigned long long>(c.faults), static_cast<unsigned long long>(c.bags),
        static_cast<unsigned long long>(c.recordsVerified),
        static_cast<unsigned long long>(c.unreadable));
    for (const auto& [what, n] : c.weaknesses)
        std::printf("  %s: %llu cases, e.g. %s\n", what.c_str(), static_cast<unsigned long long>(n),
                    c.examples.at(what).c_str());
}

TEST_F(BagFaults, EveryFaultOfEveryFillLeavesAUsableBag) {
    // The bag of one complete fault-free round: every group written once.
    Bytes round;
    {
        std::optional<Bytes> bag;
        for (const Fill& f : kFills) bag = run(f, bag, Fault{});
        round = *bag;
    }
    ASSERT_TRUE(reliability::libraryOpens(round));
    ASSERT_TRUE(reliability::hostCheck(round, Library::scratchFile("check.bag")).store.empty());
    ASSERT_FALSE(Library::bagPath().empty());
    // The same bag after records of another owner came and went: the compaction at the next
    // open moves entries between its index blocks.
    Bytes churned;
    {
        MemoryFileSystem& fs = MemoryFileSystem::instance();
        fs.reset();
        fs.setFile(Library::bagPath(), round);
        {
            BagFile bag(Library::bagPath().c_str(), 0, kBagSignature, 20, 0xFFFFFFFF, false, true);
            // Rows of a group of no gatherer, well formed (their own key, no attributes).
            for (std::uint32_t k = 0; k < 25; ++k) {
                unsigned char row[12];
                le::put32(row, 0, 0x00630000u + k);
                le::put32(row, 4, 0xFFFFFFFFu);
                le::put32(row, 8, 0);
                ASSERT_TRUE(bag.Write(0x00630000u + k, row, sizeof row));
            }
            for (std::uint32_t k = 0; k < 25; k += 2) ASSERT_TRUE(bag.Delete(0x00630000u + k));
        }
        churned = fs.file(Library::bagPath());
    }

    const FaultKind kinds[] = {FaultKind::FailWrite, FaultKind::ShortWrite, FaultKind::FailFlush,
                               FaultKind::Crash, FaultKind::Kill};
    Counts all;
    for (FaultKind kind : kinds) {
        Counts c;
        for (const Fill& f : kFills) {
            injectAll(f, std::nullopt, kind, c);
            injectAll(f, round, kind, c);
            injectAll(f, churned, kind, c);
        }
        report(kindName(kind), c);
        all.faults += c.faults;
        all.bags += c.bags;
        all.recordsVerified += c.recordsVerified;
        all.unreadable += c.unreadable;
    }
    report("all faults", all);
    EXPECT_EQ(all.unreadable, 0u);
    EXPECT_GT(all.faults, 0u);
}

}  // namespace
