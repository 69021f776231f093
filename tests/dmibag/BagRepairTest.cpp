// "bag repair" (host/BagRepair.cpp, compiled into this program, and the host program run as a
// child): a bag that the library refuses after one flipped bit of its index, or a broken
// index chain, keeps every record that was sound before the damage; other programs' groups
// and records included.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>

#include "dmibag/BagFile.h"
#include "dmibag/DMIGroupRecord.h"
#include "host/bag/BagReader.h"
#include "host/bag/BagRepair.h"
#include "tests/dmibag/BagTestSupport.h"
#include "tests/host/HostProcess.h"
#include "tests/support/TestEnvironment.h"

using namespace bagtest;

namespace {

using Records = std::map<std::uint32_t, Bytes>;

// A bag as a machine leaves it after many fills: rows of the library's groups written twice
// (so free space holds stale copies), rows and an index of a group another program keeps, a
// record of another program that is no DMI record at all, and enough of them for several index
// blocks.
std::string writeBag(testsupport::ScratchDir& dir) {
    const std::string path = dir.file("KOVRDMI.BAG");
    BagFile bag(path.c_str(), 0, kSig, kN, 0xFFFFFFFF, false, true);
    for (int pass = 0; pass < 2; ++pass)
        for (std::uint16_t row = 1; row <= 20; ++row) {
            DMIGroupRecord r(&bag, 35, row, 1, -1);
            r.SetIntegerAttribute(1, 5, row);
            r.SetStringAttribute(3, 8, pass == 0 ? "first" : "the second, longer text");
            r.RegisterRow();
        }
    for (std::uint16_t row = 1; row <= 12; ++row) {
        DMIGroupRecord r(&bag, 210, row, 1, -1);  // another program's group
        r.SetIntegerAttribute(1, 5, 1000 + row);
        r.SetStringAttribute(2, 8, "kept by someone else");
        r.RegisterRow();
    }
    const char foreign[] = "another program's own bytes";
    bag.Write(0x7A7A0001u, foreign, sizeof foreign);
    return path;
}

Records recordsOf(const Bytes& bytes) {
    host::BagDocument doc;
    host::BagReadOptions options;
    options.decodeDmi = false;
    decodeBag(bytes, doc, options);
    Records out;
    for (const host::BagEntry& e : doc.store.entries)
        if (e.state == host::BagEntryState::Record && e.inFile)
            out[e.key] = Bytes(bytes.begin() + e.offset, bytes.begin() + e.offset + e.length);
    return out;
}

// What the library refuses: a fault of the record store (rows it would merely ignore are
// not such faults).
bool refused(const Bytes& bytes) {
    host::BagDocument doc;
    host::BagReadOptions options;
    options.decodeDmi = false;
    decodeBag(bytes, doc, options);
    return !doc.problems.empty();
}

TEST(BagRepair, EverySingleBitFlipOfTheIndexKeepsEverySoundRecord) {
    testsupport::ScratchDir dir(false);
    const Bytes original = readBytes(writeBag(dir));
    const Records before = recordsOf(original);
    host::BagDocument doc;
    decodeBag(original, doc);
    ASSERT_FALSE(refused(original));
    ASSERT_GE(doc.store.blockOffsets.size(), 2u);
    ASSERT_EQ(before.size(), 20u + 1 + 12 + 1 + 1);

    int flips = 0, damaged = 0, ownEntryHit = 0, ownEntryRecovered = 0, ownEntryChanged = 0;
    for (std::uint32_t block : doc.store.blockOffsets)
        for (std::uint32_t byte = 0; byte < kBlock; ++byte)
            for (int bit = 0; bit < 8; ++bit) {
                Bytes flipped = original;
                flipped[block + byte] ^= static_cast<unsigned char>(1u << bit);
                ++flips;
                if (!refused(flipped)) continue;
                ++damaged;
                host::RepairPlan plan;
                std::string error;
                ASSERT_TRUE(host::planRepair(flipped, plan, error)) << error;
                const Bytes repaired = host::buildBag(plan);
                {
                    host::BagDocument check;
                    host::BagReadOptions store;
                    store.decodeDmi = false;
                    decodeBag(repaired, check, store);
                    ASSERT_TRUE(check.problems.empty())
                        << "block " << block << " byte " << byte << " bit " << bit << ": "
                        << check.problems.front();
                }
                Records after;
                for (const host::RepairedRecord& r : plan.kept) after[r.key] = r.bytes;
                // The entry the flip landed in (none for a block's next field).
                const std::uint32_t slot = byte >= 4 ? (byte - 4) / 12 : kN;
                std::uint32_t hitKey = kNoKey;
                if (slot < kN) hitKey = get32(original, block + 4 + 12 * slot);
                for (const auto& [key, bytes] : before) {
                    // An index of the library's groups loses the nodes of rows not kept.
                    const bool ownIndex = libraryGroup(key) && (key & 0xFFFF) == 0xFFFF;
                    const Bytes want = ownIndex ? indexWithout(bytes, key >> 16, after) : bytes;
                    const bool found = want.empty() ? !after.count(key)
                                                    : after.count(key) && after.at(key) == want;
                    if (key == hitKey) {
                        ++ownEntryHit;
                        ownEntryRecovered += found;
                    } else {
                        std::string listing;
                        for (const std::string& d : plan.dropped) listing += "\n  dropped " + d;
                        EXPECT_TRUE(found)
                            << "block " << block << " byte " << byte << " bit " << bit
                            << ": record 0x" << std::hex << key << " was lost" << listing;
                    }
                }
                // Nothing is made up: every record kept was in the bag before, but for the
                // one whose own entry was hit, when the damage cannot be told (a record of
                // no DMI form whose length changed, say): it is then kept as its entry says.
                for (const auto& [key, bytes] : after) {
                    const bool ownIndex = libraryGroup(key) && (key & 0xFFFF) == 0xFFFF;
                    const bool same =
                        before.count(key) &&
                        (ownIndex ? indexWithout(before.at(key), key >> 16, after) == bytes
                                  : before.at(key) == bytes);
                    if (key == hitKey)
                        ownEntryChanged += !same;
                    else
                        EXPECT_TRUE(same)
                            << "block " << block << " byte " << byte << " bit " << bit
                            << ": record 0x" << std::hex << key << " is not one of the bag's";
                }
            }
    std::printf(
        "%d single-bit flips of the index, %d of them refused by the library; after repair "
        "every record whose own entry was intact was kept, and %d of the %d records whose "
        "own entry was hit (%d kept as their damaged entry says)\n",
        flips, damaged, ownEntryRecovered, ownEntryHit, ownEntryChanged);
    EXPECT_GT(damaged, 0);
    // The rows carry their own keys: nearly all of those whose entry was hit are found again.
    EXPECT_GT(ownEntryRecovered * 10, ownEntryHit * 9);
    EXPECT_LT(ownEntryChanged * 100, ownEntryHit);
}

TEST(BagRepair, TheHostRepairsInPlaceKeepsTheDamagedFileAndLeavesASoundBagAlone) {
    testsupport::ScratchDir dir(false);
    const std::string path = writeBag(dir);
    const Bytes original = readBytes(path);
    const Records before = recordsOf(original);

    // Sound: nothing to do, nothing changed.
    hosttest::HostResult sound = hosttest::runHost({"bag", "repair", path}, dir.path());
    EXPECT_EQ(sound.exitCode, 0) << sound.err;
    EXPECT_NE(sound.out.find("nothing to repair"), std::string::npos) << sound.out;
    EXPECT_EQ(readBytes(path), original);

    // The first block's link to the second broken: two blocks of entries lost at once.
    Bytes broken = original;
    put32(broken, kFirst, get32(broken, kFirst) ^ 0x00100000u);
    writeBytes(path, broken);
    hosttest::HostResult check = hosttest::runHost({"bag", "check", path}, dir.path());
    EXPECT_NE(check.exitCode, 0);
    EXPECT_NE(check.out.find("bag repair"), std::string::npos) << check.out;

    hosttest::HostResult r = hosttest::runHost({"bag", "repair", path}, dir.path());
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("repaired: kept"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("the damaged file is kept as " + path + ".damaged"), std::string::npos)
        << r.out;
    EXPECT_EQ(readBytes(path + ".damaged"), broken);
    EXPECT_FALSE(refused(readBytes(path)));
    // Every row is found again by its key; the indexes and the foreign record of the lost
    // blocks are what cannot be.
    const Records after = recordsOf(readBytes(path));
    for (const auto& [key, bytes] : before) {
        if ((key & 0xFFFF) == 0xFFFF || key == 0x7A7A0001u) continue;
        EXPECT_TRUE(after.count(key) && after.at(key) == bytes) << "row 0x" << std::hex << key;
    }
    std::printf("a broken index chain: %zu of the %zu records kept\n", after.size(), before.size());
    // A second repair keeps the first damaged file and names a new one.
    writeBytes(path, broken);
    hosttest::HostResult again = hosttest::runHost({"bag", "repair", path}, dir.path());
    EXPECT_EQ(again.exitCode, 0) << again.err;
    EXPECT_TRUE(testsupport::fileExists(path + ".damaged-2"));
}

}  // namespace
