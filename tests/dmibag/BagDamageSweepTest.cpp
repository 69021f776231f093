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

#if defined(_WIN32)
constexpr int kStride = 5;  // each fill costs more under Wine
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
