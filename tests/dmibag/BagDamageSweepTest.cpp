// "bag check" and "bag repair" over every damage a few bytes can do to small bags: a fresh fill
// of the pci-workstation example machine by the host, and the same bag holding other programs'
// records. At every offset, single bytes and 8 bytes are overwritten, and seeded random damage
// hits several places at once. After each damage:
//  - the built library, loaded as a host loads it, fills the damaged bag exactly when
//    `bag check` does not call its store refused;
//  - the repair leaves a bag that `bag check` calls sound (a bag check calls sound is left as
//    it is), and every record whose own index entry and bytes the damage did not touch is
//    kept byte for byte (a row index of the library's groups may lose exactly the nodes that
//    name rows no longer there, and is then linked in order);
//  - nothing is made up: every record kept under a key was in the bag under that key, or is
//    a record whose own entry was hit.
// The repair runs in-process here for speed; the reproductions run the host as a child.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "dmibag/BagFile.h"
#include "dmibag/DMIGroupRecord.h"
#include "host/bag/BagReader.h"
#include "host/bag/BagRepair.h"
#include "tests/dmibag/BagTestSupport.h"
#include "tests/host/HostProcess.h"
#include "tests/support/RegistrySetup.h"
#include "tests/support/SimulatedMachine.h"
#include "tests/support/TestEnvironment.h"

#if !defined(_WIN32)
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace bagtest;

namespace {

struct Record {
    std::uint32_t key = 0;
    std::uint64_t entryAt = 0;  // the 12 bytes of its index entry
    std::uint64_t offset = 0;
    Bytes bytes;
};

// Every record of a sound bag with the places of its entry and bytes.
std::vector<Record> recordsOf(const Bytes& bag) {
    host::BagDocument doc;
    host::BagReadOptions storeOnly;
    storeOnly.decodeDmi = false;
    decodeBag(bag, doc, storeOnly);
    std::vector<Record> out;
    for (const host::BagEntry& e : doc.store.entries)
        if (e.state == host::BagEntryState::Record && e.inFile)
            out.push_back({e.key, doc.store.blockOffsets[e.block] + 4 + 12ull * e.slot, e.offset,
                           Bytes(bag.begin() + e.offset, bag.begin() + e.offset + e.length)});
    return out;
}

// The places of every index entry of a sound bag.
std::vector<std::uint64_t> entryPlaces(const Bytes& bag) {
    host::BagDocument doc;
    decodeBag(bag, doc);
    std::vector<std::uint64_t> out;
    for (std::uint32_t block : doc.store.blockOffsets)
        for (std::uint32_t i = 0; i < kN; ++i) out.push_back(block + 4 + 12ull * i);
    return out;
}

std::map<std::uint32_t, Bytes> byKey(const std::vector<Record>& records) {
    std::map<std::uint32_t, Bytes> out;
    for (const Record& r : records) out[r.key] = r.bytes;
    return out;
}

struct Damage {
    std::vector<std::pair<std::uint64_t, Bytes>> spots;  // offset, the bytes written there
    std::string text() const {
        std::ostringstream s;
        for (const auto& [at, b] : spots) s << b.size() << " byte(s) at " << at << "; ";
        return s.str();
    }
    bool touches(std::uint64_t begin, std::uint64_t length) const {
        for (const auto& [at, b] : spots)
            if (at < begin + length && begin < at + b.size()) return true;
        return false;
    }
    Bytes apply(Bytes bag) const {
        for (const auto& [at, b] : spots)
            for (std::size_t i = 0; i < b.size() && at + i < bag.size(); ++i) bag[at + i] = b[i];
        return bag;
    }
};

// The host's two judgements of a damaged bag and the repair's result, in-process.
struct Outcome {
    host::StoreVerdict verdict = host::StoreVerdict::Sound;
    bool sound = false;
    Bytes result;  // the bag in the file's place afterwards
    host::RepairPlan plan;
    std::string failure;  // why the repair did not give a sound bag
};

Outcome checkAndRepair(const Bytes& damaged) {
    Outcome o;
    host::BagDocument doc;
    decodeBag(damaged, doc);
    o.verdict = doc.storeVerdict;
    o.sound = doc.problems.empty();
    if (o.sound) {
        o.result = damaged;
        return o;
    }
    std::string error;
    if (!host::planRepair(damaged, o.plan, error)) {
        o.failure = "past repair: " + error;
        return o;
    }
    o.result = host::buildBag(o.plan);
    host::BagDocument after;
    decodeBag(o.result, after);
    if (!after.problems.empty()) o.failure = "unsound after repair: " + after.problems.front();
    return o;
}

// The built library on the pci-workstation machine, filling group 36 into whatever bag bytes
// it is given.
class LibraryFill {
  public:
    explicit LibraryFill(const nlohmann::json& machine)
        : memory_(std::in_place, "TMPDIR", memoryFolder()),
          machine_(machine, testsupport::MachineSetup().bagInScratch().withTrace(false)) {
        index_ = machine_.indexOf("PCIInfo");
        if (index_ >= 0) machine_.vuzi().Update(static_cast<std::uint32_t>(index_), nullptr, 0);
    }
    // The bag goes with the test (under Wine it lies where other tests look for theirs).
    ~LibraryFill() { testsupport::removeFile(machine_.bagPath()); }
    LibraryFill(const LibraryFill&) = delete;
    LibraryFill& operator=(const LibraryFill&) = delete;
    bool ok() const { return machine_.ok() && index_ >= 0; }
    bool fills(const Bytes& bag) {
        writeBytes(machine_.bagPath(), bag);
        return machine_.vuzi().FillDMIInfo(static_cast<std::uint32_t>(index_), 36, 0, 0) == 1;
    }

  private:
    // Every fill flushes its writes: where the system has a folder in memory, the bag lives
    // there, so that the sweep measures the library's verdicts and not the disk.
    static std::string memoryFolder() {
        std::error_code ec;
        return std::filesystem::is_directory("/dev/shm", ec) ? "/dev/shm"
                                                             : testsupport::currentDirectory();
    }
    std::optional<testsupport::ScopedEnv> memory_;
    testsupport::SimulatedMachine machine_;
    std::int32_t index_ = -1;
};

nlohmann::json exampleMachine(const std::string& name) {
    std::ifstream in(testsupport::joinPath(
        testsupport::joinPath(testsupport::joinPath(testsupport::sourceDir(), "examples"),
                              "machines"),
        name));
    return nlohmann::json::parse(in);
}

// A bag as the host leaves it after one run on the pci-workstation example machine.
Bytes pciWorkstationBag() {
    testsupport::ScratchDir dir(false);
    testsupport::RegistrySetup registry;
    EXPECT_TRUE(registry.setValue(dir.path())) << registry.error();
    const std::string machine = testsupport::joinPath(
        testsupport::joinPath(testsupport::joinPath(testsupport::sourceDir(), "examples"),
                              "machines"),
        "pci-workstation.json");
    const hosttest::HostResult run =
        hosttest::runHost({"--data-dir", dir.path(), "--machine", machine}, dir.path());
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    return readBytes(dir.file("KOVRDMI.BAG"));
}

// The same bag holding other programs' records: DMI rows and row indexes of groups 2 and
// 0x1234, a binary record and a text record under keys of group 100 that are no DMI rows,
// and free space holding the bytes of a deleted record.
Bytes withForeignRecords(const Bytes& pci) {
    testsupport::ScratchDir dir(false);
    const std::string path = dir.file("KOVRDMI.BAG");
    writeBytes(path, pci);
    {
        BagFile bag(path.c_str(), 0, kSig, kN, 0xFFFFFFFF, false, true);
        for (std::uint16_t group : {std::uint16_t{2}, std::uint16_t{0x1234}})
            for (std::uint16_t row = 1; row <= 3; ++row) {
                DMIGroupRecord r(&bag, group, row, 1, -1);
                r.SetIntegerAttribute(1, 5, 40 + row);
                r.SetStringAttribute(2, 8, "kept by another program");
                r.RegisterRow();
            }
        Bytes blob(300);
        for (std::size_t i = 0; i < blob.size(); ++i)
            blob[i] = static_cast<unsigned char>((i * 37 + 11) & 0xFF);
        const std::string gone(64, 'g');
        bag.Write(0x7FFF0002u, gone.data(), static_cast<std::uint32_t>(gone.size()));
        bag.Write(0x7FFF0001u, blob.data(), static_cast<std::uint32_t>(blob.size()));
        const char text[] = "not a DMI row: another program's own words";
        bag.Write(0x00640001u, text, sizeof text);
        bag.Write(0x0064FFFFu, "xyz", 3);
        bag.Delete(0x7FFF0002u);
    }
    return readBytes(path);
}

struct Tally {
    int bags = 0, refused = 0, mended = 0, unlinked = 0, repaired = 0, untouchedChecked = 0,
        hitKept = 0, hitTotal = 0;
};

// What the repair did, for the message of a failure.
std::string planText(const host::RepairPlan& plan) {
    std::string s;
    for (const auto& n : plan.notes) s += "\n  note: " + n;
    for (const auto& r : plan.kept)
        if (r.how != "as indexed") s += "\n  kept " + std::to_string(r.key) + ": " + r.how;
    for (const auto& d : plan.dropped) s += "\n  dropped " + d;
    return s;
}

// One damaged bag through everything the header comment asks.
void judge(const Bytes& original, const std::vector<Record>& records,
           const std::vector<std::uint64_t>& entries, const Damage& damage, LibraryFill& library,
           Tally& tally) {
    const Bytes damaged = damage.apply(original);
    if (damaged == original) return;
    ++tally.bags;
    const Outcome o = checkAndRepair(damaged);
    const std::string what = damage.text() + planText(o.plan) + "\n";
    ASSERT_TRUE(o.failure.empty()) << what << o.failure;
    tally.refused += o.verdict == host::StoreVerdict::Refused;
    tally.mended += o.verdict == host::StoreVerdict::MendedAtOpen;
    tally.unlinked += o.verdict == host::StoreVerdict::Unlinked;
    tally.repaired += !o.sound;

    const bool fills = library.fills(damaged);
    EXPECT_EQ(fills, o.verdict != host::StoreVerdict::Refused)
        << what << "the library " << (fills ? "fills" : "refuses")
        << " a bag whose store check calls " << host::storeVerdictWord(o.verdict);

    const std::map<std::uint32_t, Bytes> after = byKey(recordsOf(o.result));
    std::set<std::uint32_t> hit;
    for (const Record& r : records) {
        const bool untouched =
            !damage.touches(r.entryAt, 12) && !damage.touches(r.offset, r.bytes.size());
        if (!untouched) {
            hit.insert(r.key);
            ++tally.hitTotal;
            tally.hitKept += after.count(r.key) && after.at(r.key) == r.bytes;
            continue;
        }
        ++tally.untouchedChecked;
        if (libraryGroup(r.key) && (r.key & 0xFFFF) == 0xFFFF && !o.sound) {
            const Bytes want = indexWithout(r.bytes, r.key >> 16, after);
            if (want.empty())
                EXPECT_FALSE(after.count(r.key)) << what << "index " << std::hex << r.key;
            else
                EXPECT_TRUE(after.count(r.key) && after.at(r.key) == want)
                    << what << "the row index " << std::hex << r.key
                    << " is not kept as it was, less the rows no longer there";
            continue;
        }
        EXPECT_TRUE(after.count(r.key) && after.at(r.key) == r.bytes)
            << what << "the untouched record 0x" << std::hex << r.key << " was not kept";
    }
    const std::map<std::uint32_t, Bytes> before = byKey(records);
    for (const auto& [key, bytes] : after) {
        if (before.count(key) && before.at(key) == bytes) continue;
        if (before.count(key) && libraryGroup(key) && (key & 0xFFFF) == 0xFFFF) continue;
        // Not made up when the damage hit its own entry (kept as the damaged entry says, or
        // found again by its key), or when it is what a damaged entry names now.
        bool explained = hit.count(key) != 0;
        for (std::uint64_t at : entries)
            if (damage.touches(at, 12)) {
                const std::uint64_t offset = get32(damaged, at + 4);
                explained =
                    explained || (offset + bytes.size() <= damaged.size() &&
                                  std::equal(bytes.begin(), bytes.end(), damaged.begin() + offset));
            }
        EXPECT_TRUE(explained) << what << "record 0x" << std::hex << key
                               << " was never one of the bag's";
    }
}

void sweep(const char* name, const Bytes& original, LibraryFill& library, int stride) {
    const std::vector<Record> records = recordsOf(original);
    const std::vector<std::uint64_t> entries = entryPlaces(original);
    {
        host::BagDocument doc;
        decodeBag(original, doc);
        ASSERT_TRUE(doc.problems.empty()) << name << ": " << doc.problems.front();
    }
    Tally t;
    const Bytes zeros(8, 0x00), ones(8, 0xFF), digits(8, '0');
    for (std::uint64_t at = 0; at < original.size(); at += stride) {
        const Bytes flipped{static_cast<unsigned char>(original[at] ^ 0xFF)};
        for (const Bytes& b : {flipped, Bytes{0x00}, zeros, ones, digits}) {
            judge(original, records, entries, Damage{{{at, b}}}, library, t);
            if (::testing::Test::HasFatalFailure()) return;
        }
    }
    std::mt19937 random(20270103);
    for (int i = 0; i < 400 / stride; ++i) {
        Damage d;
        const int spots = 1 + static_cast<int>(random() % 4);
        for (int s = 0; s < spots; ++s) {
            Bytes b(1 + random() % 16);
            for (auto& x : b) x = static_cast<unsigned char>(random());
            d.spots.emplace_back(random() % original.size(), b);
        }
        judge(original, records, entries, d, library, t);
        if (::testing::Test::HasFatalFailure()) return;
    }
    std::printf(
        "%s (%zu bytes, %zu records): %d damaged bags, the store refused in %d, mended at open "
        "in %d, unlinked in %d; %d repaired, each then sound; %d untouched records checked, all "
        "kept; %d of %d records whose entry or bytes were hit kept as they were\n",
        name, original.size(), records.size(), t.bags, t.refused, t.mended, t.unlinked, t.repaired,
        t.untouchedChecked, t.hitKept, t.hitTotal);
    EXPECT_GT(t.refused, 0);
    EXPECT_GT(t.repaired, t.refused);
}

// Every offset natively; every 13th under Wine, where each fill costs more, and every 3rd under
// the address sanitizer.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define DOVOZIR_SWEEP_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define DOVOZIR_SWEEP_SANITIZED 1
#endif
#if defined(_WIN32)
constexpr int kStride = 13;
#elif defined(DOVOZIR_SWEEP_SANITIZED)
constexpr int kStride = 3;
#else
constexpr int kStride = 1;
#endif

TEST(BagDamageSweep, CheckAgreesWithTheLibraryAndRepairKeepsEveryUntouchedRecord) {
    const Bytes pci = pciWorkstationBag();
    ASSERT_GT(pci.size(), kFresh);
    const Bytes foreign = withForeignRecords(pci);
    {
        host::BagDocument doc;
        decodeBag(foreign, doc);
        EXPECT_TRUE(doc.problems.empty()) << doc.problems.front();
        EXPECT_FALSE(doc.notes.empty()) << "other programs' records that are no DMI rows";
    }
    LibraryFill library(exampleMachine("pci-workstation.json"));
    ASSERT_TRUE(library.ok());
    sweep("pci-workstation", pci, library, kStride);
    if (HasFatalFailure()) return;
    sweep("pci-workstation with other programs' records", foreign, library, kStride);
}

}  // namespace

namespace {

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The damage of the reproductions through the host as a user runs it: check, repair, check
// again, repair again; then what the repaired bag holds against the bag before the damage.
TEST(BagDamageSweep, TheHostRepairsTheReproducedDamageAndThenCallsTheBagSound) {
    const Bytes original = pciWorkstationBag();
    const std::vector<Record> records = recordsOf(original);
    ASSERT_FALSE(records.empty());
    testsupport::ScratchDir dir(false);
    const std::string bag = dir.file("KOVRDMI.BAG");
    int repairs = 0;
    for (std::uint64_t at : {16, 260, 1000})
        for (const Bytes& written : {Bytes(8, '0'), Bytes(8, 0x00)}) {
            const Damage damage{{{at, written}}};
            const std::string what = damage.text() + std::to_string(written[0]) + ": ";
            writeBytes(bag, damage.apply(original));
            for (int i = 2; testsupport::fileExists(bag + ".damaged"); ++i)
                testsupport::removeFile(bag +
                                        (i == 2 ? ".damaged" : ".damaged-" + std::to_string(i)));

            const hosttest::HostResult before =
                hosttest::runHost({"bag", "check", bag}, dir.path());
            EXPECT_EQ(before.exitCode, 4) << what << before.out << before.err;
            EXPECT_TRUE(contains(before.out, "dovozir-host bag repair " + bag))
                << what << before.out;

            const hosttest::HostResult repair =
                hosttest::runHost({"bag", "repair", bag}, dir.path());
            ASSERT_EQ(repair.exitCode, 0) << what << repair.out << repair.err;
            EXPECT_TRUE(contains(repair.out, "the damaged file is kept as " + bag + ".damaged"))
                << what << repair.out;
            EXPECT_EQ(readBytes(bag + ".damaged"), damage.apply(original)) << what;
            ++repairs;

            const hosttest::HostResult after = hosttest::runHost({"bag", "check", bag}, dir.path());
            EXPECT_EQ(after.exitCode, 0) << what << after.out << after.err;
            EXPECT_TRUE(contains(after.out, "the bag is sound")) << what << after.out;

            const Bytes repaired = readBytes(bag);
            const hosttest::HostResult again =
                hosttest::runHost({"bag", "repair", bag}, dir.path());
            EXPECT_EQ(again.exitCode, 0) << what << again.err;
            EXPECT_TRUE(contains(again.out, "nothing to repair")) << what << again.out;
            EXPECT_EQ(readBytes(bag), repaired) << what;

            // No key made of the bytes written, no empty record, every untouched record kept.
            const std::map<std::uint32_t, Bytes> kept = byKey(recordsOf(repaired));
            for (const auto& [key, bytes] : kept) {
                EXPECT_NE(key >> 16, 0x3030u) << what << std::hex << key;
                EXPECT_FALSE(bytes.empty()) << what << std::hex << key;
            }
            for (const Record& r : records) {
                if (damage.touches(r.entryAt, 12) || damage.touches(r.offset, r.bytes.size()))
                    continue;
                if (libraryGroup(r.key) && (r.key & 0xFFFF) == 0xFFFF) {
                    const Bytes want = indexWithout(r.bytes, r.key >> 16, kept);
                    EXPECT_TRUE(want.empty() ? !kept.count(r.key)
                                             : kept.count(r.key) && kept.at(r.key) == want)
                        << what << std::hex << r.key;
                } else {
                    EXPECT_TRUE(kept.count(r.key) && kept.at(r.key) == r.bytes)
                        << what << "record 0x" << std::hex << r.key << " was not kept";
                }
            }
        }
    EXPECT_EQ(repairs, 6);
}

// The traces a creation or a compaction cut short can leave: the library opens and fills
// such a bag after mending it, so `bag check` names them as mended at open, never as a bag
// the library refuses; `bag repair` mends them at once. A foreign record that is no DMI row
// is no damage at all.
TEST(BagDamageSweep, WhatTheLibraryMendsAtOpenIsNeverCalledRefused) {
    const Bytes pci = pciWorkstationBag();
    const std::vector<Record> records = recordsOf(pci);
    const host::BagDocument sound = [&] {
        host::BagDocument d;
        decodeBag(pci, d);
        return d;
    }();
    // An empty slot, for a twin of the first record's entry.
    std::uint64_t emptySlot = 0;
    for (const host::BagEntry& e : sound.store.entries)
        if (e.state == host::BagEntryState::EmptySlot && !emptySlot)
            emptySlot = sound.store.blockOffsets[e.block] + 4 + 12ull * e.slot;
    Bytes twin = pci;
    if (emptySlot)
        for (int b = 0; b < 12; ++b) twin[emptySlot + b] = pci[records.front().entryAt + b];
    // A free extent over the first record's bytes, in that same slot.
    Bytes overlap = pci;
    if (emptySlot) {
        put32(overlap, emptySlot, kNoKey);
        put32(overlap, emptySlot + 4, static_cast<std::uint32_t>(records.front().offset));
        put32(overlap, emptySlot + 8, 8);
    }
    const Bytes fresh = freshBag();
    struct Case {
        const char* name;
        Bytes bytes;
        host::StoreVerdict verdict;
    };
    const std::vector<Case> cases = {
        {"a record named twice", twin, host::StoreVerdict::MendedAtOpen},
        {"a free extent over a record", overlap, host::StoreVerdict::MendedAtOpen},
        {"a creation that stopped after 100 bytes", Bytes(fresh.begin(), fresh.begin() + 100),
         host::StoreVerdict::MendedAtOpen},
        {"a creation that stopped before any byte", Bytes{}, host::StoreVerdict::MendedAtOpen},
        {"another program's records", withForeignRecords(pci), host::StoreVerdict::Sound},
    };
    ASSERT_NE(emptySlot, 0u) << "the fixture has no empty slot";
    LibraryFill library(exampleMachine("pci-workstation.json"));
    ASSERT_TRUE(library.ok());
    testsupport::ScratchDir dir(false);
    const std::string bag = dir.file("KOVRDMI.BAG");
    for (const Case& c : cases) {
        writeBytes(bag, c.bytes);
        const hosttest::HostResult check =
            hosttest::runHost({"bag", "check", bag, "--json"}, dir.path());
        const nlohmann::json j = nlohmann::json::parse(check.out, nullptr, false);
        ASSERT_TRUE(j.is_object()) << c.name << ": " << check.out << check.err;
        EXPECT_EQ(j["store"]["verdict"], host::storeVerdictWord(c.verdict)) << c.name << check.out;
        EXPECT_EQ(j["sound"], c.verdict == host::StoreVerdict::Sound) << c.name;
        EXPECT_EQ(check.exitCode, c.verdict == host::StoreVerdict::Sound ? 0 : 4) << c.name;
        EXPECT_TRUE(library.fills(c.bytes)) << c.name << ": the library refuses it";
        if (c.verdict == host::StoreVerdict::Sound) {
            EXPECT_FALSE(j["notes"].empty()) << c.name;
            continue;
        }
        const hosttest::HostResult repair = hosttest::runHost({"bag", "repair", bag}, dir.path());
        EXPECT_EQ(repair.exitCode, 0) << c.name << repair.out << repair.err;
        EXPECT_EQ(hosttest::runHost({"bag", "check", bag}, dir.path()).exitCode, 0) << c.name;
        const std::map<std::uint32_t, Bytes> kept = byKey(recordsOf(readBytes(bag)));
        if (c.bytes.size() > kFresh) {
            EXPECT_EQ(kept, byKey(records)) << c.name << ": every record is kept once";
        }
        for (int i = 2; testsupport::fileExists(bag + ".damaged"); ++i)
            testsupport::removeFile(bag + (i == 2 ? ".damaged" : ".damaged-" + std::to_string(i)));
    }
}

// A file in which no bag can be found is past repair and left as it is; a bag that a service
// owns keeps its owner, group and mode when root repairs it.
TEST(BagDamageSweep, APastRepairFileIsLeftAloneAndARepairedBagKeepsItsOwner) {
    testsupport::ScratchDir dir(false);
    const std::string text = dir.file("notes.txt");
    testsupport::writeFile(text, "not a bag file at all, only some words of text\n");
    const hosttest::HostResult past = hosttest::runHost({"bag", "repair", text}, dir.path());
    EXPECT_EQ(past.exitCode, 1) << past.out;
    EXPECT_TRUE(contains(past.err, "past repair")) << past.err;
    EXPECT_EQ(testsupport::readFile(text), "not a bag file at all, only some words of text\n");
    EXPECT_FALSE(testsupport::fileExists(text + ".damaged"));

#if defined(_WIN32)
    GTEST_SKIP() << "owners and modes are POSIX's";
#else
    if (::geteuid() != 0) GTEST_SKIP() << "giving a file to another owner needs root";
    const std::string bag = dir.file("KOVRDMI.BAG");
    Bytes damaged = pciWorkstationBag();
    for (int i = 0; i < 8; ++i) damaged[16 + i] = '0';
    writeBytes(bag, damaged);
    ASSERT_EQ(::chown(bag.c_str(), 65534, 65533), 0);
    ASSERT_EQ(::chmod(bag.c_str(), 0640), 0);
    const hosttest::HostResult repair = hosttest::runHost({"bag", "repair", bag}, dir.path());
    ASSERT_EQ(repair.exitCode, 0) << repair.out << repair.err;
    struct stat st {};
    ASSERT_EQ(::stat(bag.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 65533u);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_NE(readBytes(bag), damaged);
#endif
}

}  // namespace
