// The gatherer "EISAInfo" through the built library, as the host drives it, on simulated
// machines: the slot scan, the resource rows, the packet and DMI group 37.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <variant>
#include <vector>

#include "base/ByteOrder.h"
#include "dmibag/BagFile.h"
#include "gatherers/eisa/EisaVendorTable.h"
#include "host/packets/EisaReport.h"
#include "tests/support/BagRows.h"
#include "tests/support/EisaConfigFile.h"
#include "tests/support/LoadedLibrary.h"
#include "tests/support/MessageText.h"
#include "tests/support/TestEnvironment.h"

using nlohmann::json;
using testsupport::ScopedEnv;
using testsupport::ScratchDir;

namespace {

constexpr std::uint32_t kGroup = 37;
// The packet's fixed part: 32-bit fields in bytes 0 to 35, slot records of 18 bytes from offset
// 36, and the fields that locate the row tables in bytes 322 to 335. The slot-0 rows begin right
// after it.
constexpr std::size_t kHeader = 336;
// A row ends with the 16-bit port address at offset 99, hence 101 bytes with no padding.
constexpr std::size_t kRow = 101;
// Each slot other than 0 that has a block gets a fixed 16 rows, 1616 bytes, however few of them it
// fills.
constexpr std::size_t kBlock = 16 * kRow;

// A simulated machine in a scratch folder that is the current directory, with the library
// loaded on it.
class Machine {
  public:
    // Gatherers are addressed by index, so the constructor looks the index up by name. If loading
    // fails or no name matches, index_ keeps kNoIndex and ok() is false; tests must assert ok()
    // before calling anything else.
    explicit Machine(const json& hardwareAccess, bool trace = false)
        : machineEnv_("KOV_MACHINE", writeMachine(hardwareAccess)),
          traceEnv_("KOV_TRACE", trace ? dir_.file("trace.txt") : ""),
          // No registry file: the bag is looked for by its bare name, here.
          registryEnv_("DOVOZIR_REGISTRY", dir_.file("no-registry.reg")),
          library_(std::make_unique<testsupport::LoadedLibrary>()) {
        // Without a loaded library there are no exports to ask, so the lookup is skipped.
        if (!library_->ok()) return;
        for (std::int32_t i = 0; i < vuzi().NumGatherers(); ++i) {
            const char* name = vuzi().Name(static_cast<std::uint32_t>(i));
            if (name && std::strcmp(name, "EISAInfo") == 0) index_ = static_cast<std::uint32_t>(i);
        }
    }

    bool ok() const { return library_->ok() && index_ != kNoIndex; }
    std::string error() const { return library_->error(); }
    const testsupport::Exports& vuzi() const { return library_->vuzi(); }
    std::uint32_t index() const { return index_; }
    const ScratchDir& dir() const { return dir_; }

    void update() const { vuzi().Update(index_, nullptr, 0); }

    // The DMI-driven update: the flags of the group, then DMIUpdate with them.
    void dmiUpdate(std::uint32_t groupId = kGroup) const {
        // Starts at zero so that DMIUpdate sees just the bits set for this group: 4 for group 37,
        // but none for group 36, where the update then does nothing.
        std::uint32_t flags = 0;
        vuzi().FlagDMIUpdates(index_, groupId, 0, &flags);
        vuzi().DMIUpdate(index_, flags);
    }

    // The packet; the bytes after the announced length must be left alone.
    std::vector<std::uint8_t> packet() const {
        // A length of 0 is valid: the buffer then consists of guard bytes alone and the result is
        // an empty vector.
        const std::uint32_t length = vuzi().GetDataBufLen(index_, nullptr, 0);
        // The 64 extra bytes are a guard area; 0xCC is a fill value that a stray zero or small
        // number would visibly change.
        std::vector<std::uint8_t> buffer(length + 64, 0xCC);
        EXPECT_EQ(vuzi().FillDataBuf(index_, buffer.data(), nullptr, 0), 1);
        for (std::size_t i = length; i < buffer.size(); ++i)
            EXPECT_EQ(buffer[i], 0xCC) << "written past the packet at " << i;
        // The guard bytes are cut off, so size() of the result equals the announced length and
        // tests can compare it directly.
        buffer.resize(length);
        return buffer;
    }

    // Gives one entry per device query the library traced. It needs a machine built with trace set
    // to true, because otherwise KOV_TRACE is set to an empty string.
    std::vector<std::string> ioctlLines() const {
        std::vector<std::string> lines;
        // rfind with position 0 can match only at the start of the line, which makes it a prefix
        // test.
        for (const std::string& line : testsupport::readLines(dir_.file("trace.txt")))
            if (line.rfind("IOCTL ", 0) == 0) lines.push_back(line);
        return lines;
    }

  private:
    static constexpr std::uint32_t kNoIndex = 0xFFFFFFFF;

    // Called from the initialiser of machineEnv_, so it may use dir_, which is already
    // constructed, but none of the members after it. The returned path becomes the value of
    // KOV_MACHINE.
    std::string writeMachine(const json& hardwareAccess) {
        json machine = {{"description", "EISA test machine"}, {"hardwareAccess", hardwareAccess}};
        testsupport::writeFile(dir_.file("machine.json"), machine.dump(2));
        return dir_.file("machine.json");
    }

    // The declaration order matters. Members are built from top to bottom, so the folder exists
    // before files are named in it, and the environment is set before the library loads.
    // Destruction runs in reverse: the library goes first, then the variables, then the folder.
    ScratchDir dir_;
    ScopedEnv machineEnv_;
    ScopedEnv traceEnv_;
    ScopedEnv registryEnv_;
    std::unique_ptr<testsupport::LoadedLibrary> library_;
    std::uint32_t index_ = kNoIndex;
};

// Wraps the slots as {"eisa": {"slots": [...]}}; nlohmann reads a braced list of pairs that start
// with a string as an object.
json eisa(const std::vector<json>& slots) {
    return {{"eisa", {{"slots", json(slots)}}}};
}

// Builds the smallest slot description. Tests add keys such as slotInfo or returnCode to the
// returned object afterwards.
json slotOf(unsigned slot, const char* id, json functions = json::array()) {
    return {{"slot", slot}, {"productId", id}, {"functions", std::move(functions)}};
}

// Writes the identifier as four hex bytes, lowest first, to match the little-endian read in
// RowView: 0x301 becomes "01 03 00 00" and comes back as 0x301.
json functionWithId(std::uint32_t id) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "%02x %02x %02x %02x", id & 0xFF, (id >> 8) & 0xFF,
                  (id >> 16) & 0xFF, id >> 24);
    return {{"functionId", hex}};
}

// The identifiers count up from firstId, so a row's functionId tells which function of the list it
// came from: functions(2, 0x300) gives 0x300 and 0x301.
json functions(unsigned count, std::uint32_t firstId = 0x100) {
    json list = json::array();
    for (unsigned i = 0; i < count; ++i) list.push_back(functionWithId(firstId + i));
    return list;
}

// A field of a resource row `row` of the table starting at `tableAt`.
struct RowView {
    // A reference, not a copy: the packet must outlive the view, so tests keep the packet in a
    // local variable before taking rows from it.
    const std::vector<std::uint8_t>& p;
    std::size_t at;
    std::uint16_t slotNumber() const { return le::get16(p.data(), at + 0); }
    std::uint32_t functionId() const { return le::get32(p.data(), at + 2); }
    std::uint8_t flags() const { return p[at + 6]; }
    // The text field covers offsets 7 to 86. strnlen stops after 80 bytes, so a text that fills
    // the field without a terminator does not run into the memory fields.
    std::string typeString() const {
        return std::string(reinterpret_cast<const char*>(p.data() + at + 7),
                           strnlen(reinterpret_cast<const char*>(p.data() + at + 7), 80));
    }
    std::uint8_t memoryConfig() const { return p[at + 87]; }
    std::uint8_t memoryDataSize() const { return p[at + 88]; }
    // The 32-bit start is stored as a low word at 89 and a high word at 91: 0x0C8000 is 0x8000
    // followed by 0x000C.
    std::uint32_t memoryStart() const {
        return le::get16(p.data(), at + 89) | (std::uint32_t{le::get16(p.data(), at + 91)} << 16);
    }
    std::uint16_t memorySize() const { return le::get16(p.data(), at + 93); }
    std::uint8_t interrupt() const { return p[at + 95]; }
    std::uint8_t dma0() const { return p[at + 96]; }
    std::uint8_t dma1() const { return p[at + 97]; }
    std::uint8_t portConfig() const { return p[at + 98]; }
    std::uint16_t portAddress() const { return le::get16(p.data(), at + 99); }
    // True for a row that was never filled; the unused tail of a block has to look like this.
    bool zero() const {
        for (std::size_t i = 0; i < kRow; ++i)
            if (p[at + i] != 0) return false;
        return true;
    }
};

RowView slotZeroRow(const std::vector<std::uint8_t>& p, std::size_t i) {
    return {p, kHeader + i * kRow};
}

// The start of the blocks is taken from the packet, since it moves with the number of slot-0 rows.
// With two of them the blocks start at 336 + 202 = 538, and row 1 of block 1 is at 538 + 1616 +
// 101 = 2255.
RowView blockRow(const std::vector<std::uint8_t>& p, std::size_t block, std::size_t i) {
    return {p, le::get32(p.data(), 328) + block * kBlock + i * kRow};
}

// DMI rows read back from the bag through the tests' one bag reader (tests/support/BagRows.h),
// by a route independent of the library's own store and row code.
using Value = std::variant<std::uint32_t, std::string>;
using DmiRow = std::map<std::uint32_t, Value>;

// Returns the group's rows by row number, each as a map from attribute to value. A bag file that
// does not exist gives an empty map, so callers assert the row count before they use at().
std::map<std::uint16_t, DmiRow> readGroup(const std::string& bagPath, std::uint16_t group) {
    std::map<std::uint16_t, DmiRow> rows;
    if (!testsupport::fileExists(bagPath)) return rows;
    const bagrows::Bag bag(bagPath);
    EXPECT_TRUE(bag.ok()) << bag.error();
    std::string problems;
    for (const auto& [number, row] : bag.rows(group, problems)) {
        // Just the numbers 1 to 63 count as data rows here; the group's row index, for one, is
        // stored under number 0xFFFF.
        if (number == 0 || number >= 64) continue;
        // A tag holds the group in its upper half and the row number in its lower half: row 1 of
        // group 37 is 0x00250001.
        EXPECT_EQ(row.tag, (std::uint32_t{group} << 16) | number);
        EXPECT_EQ(row.expiry, 0xFFFFFFFFu) << "rows never expire";
        DmiRow attributes;
        for (const auto& [id, a] : row.attributes) {
            // Type 5 carries an integer and type 8 a text; the variant keeps them apart, so a
            // number stored as text would not compare equal.
            EXPECT_TRUE(a.type == 5 || a.type == 8) << "attribute " << id;
            if (a.type == 5)
                attributes[id] = a.integer;
            else
                attributes[id] = a.text;
        }
        rows[number] = attributes;
    }
    EXPECT_EQ(problems, "");
    return rows;
}

}  // namespace

TEST(EisaGatherer, ScansSlotsIntoRecordsAndBlocks) {
    json slot0 = slotOf(
        0, "CPQ0591",
        {{{"functionId", "11 22 33 44"}, {"typeString", "SYS,BOARD"}}, functionWithId(0x200)});
    slot0["slotInfo"] = "0x10";
    slot0["majorRevision"] = 2;
    slot0["minorRevision"] = 7;
    slot0["checksum"] = "0xBEEF";
    // This slot gives its identifier as raw bytes. In the EISA encoding 04 43 is 00001 00010 00011
    // in groups of five bits, the letters ABC, and the digits 12 34 follow, so the packet must
    // show "ABC1234".
    json slot1 = {{"slot", 1}, {"productIdBytes", "04 43 12 34"}, {"functions", functions(1)}};
    json slot3 = slotOf(3, "TCM5092", functions(1));
    // Slot 3 answers both queries, but with this return code it gets neither a record nor a block,
    // and its function is not counted.
    slot3["returnCode"] = "0x80";
    Machine m(eisa({slot0,
                    slot1,
                    slotOf(2, "DPT2402", functions(2, 0x300)),
                    slot3,
                    {{"slot", 5}, {"fail", true}}}),
              true);
    ASSERT_TRUE(m.ok()) << m.error();
    m.update();
    const std::vector<std::uint8_t> p = m.packet();
    // Two rows for slot 0 and one block each for slots 1 and 2: 336 + 101 * 34 = 3770 bytes.
    ASSERT_EQ(p.size(), kHeader + kRow * (2 + 2 * 16));

    // Two queries for every slot, one for the slot whose first query fails.
    EXPECT_EQ(m.ioctlLines().size(), 2u * 64 - 1);

    // The 3 counts the slot records, and the 5 is the sum of their functions, 2 + 1 + 2. 336 + 18
    // * 3 = 390 grows with the number of records.
    const std::uint32_t header[] = {
        static_cast<std::uint32_t>(p.size()), 0x10203054, 1, 3, 5, 336, 18, 336 + 18 * 3, 261};
    for (std::size_t i = 0; i < std::size(header); ++i)
        EXPECT_EQ(le::get32(p.data(), 4 * i), header[i]) << "header field at " << 4 * i;

    // Slot records: return code, slot information, revisions, checksum, function count,
    // combined function information, identifier, slot number.
    const std::uint8_t record0[18] = {0,   0x10, 2,   7,   0xEF, 0xBE, 2, 1,    'C',
                                      'P', 'Q',  '0', '5', '9',  '1',  0, 0x00, 0x00};
    // Record 0 starts at 36, so the next two are at 54 and 72. The checksum 0xBEEF is stored low
    // byte first, and the combined function information is 1 because only the first function has a
    // type string.
    EXPECT_EQ(std::memcmp(p.data() + 36, record0, 18), 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(p.data() + 54 + 8)), "ABC1234");
    EXPECT_EQ(le::get16(p.data(), 54 + 16), 1);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(p.data() + 72 + 8)), "DPT2402");
    EXPECT_EQ(le::get16(p.data(), 72 + 16), 2);
    EXPECT_EQ(p[72 + 6], 2);
    for (std::size_t i = 90; i < 322; ++i) EXPECT_EQ(p[i], 0) << "unused slot table at " << i;

    // These fields locate the rows: offset 322 holds the start of the slot-0 rows and 326 their
    // count; 328 holds the start of the blocks, 332 the rows per block and 334 the number of
    // blocks.
    EXPECT_EQ(le::get32(p.data(), 322), 336u);
    EXPECT_EQ(le::get16(p.data(), 326), 2);
    EXPECT_EQ(le::get32(p.data(), 328), 336u + 2 * kRow);
    EXPECT_EQ(le::get16(p.data(), 332), 16);
    EXPECT_EQ(le::get16(p.data(), 334), 2);

    EXPECT_EQ(slotZeroRow(p, 0).slotNumber(), 0);
    EXPECT_EQ(slotZeroRow(p, 0).functionId(), 0x44332211u);
    EXPECT_EQ(slotZeroRow(p, 0).flags(), 0x01);
    EXPECT_EQ(slotZeroRow(p, 0).typeString(), "SYS,BOARD");
    EXPECT_EQ(slotZeroRow(p, 1).functionId(), 0x200u);
    EXPECT_EQ(blockRow(p, 0, 0).slotNumber(), 1);
    EXPECT_EQ(blockRow(p, 0, 0).functionId(), 0x100u);
    EXPECT_EQ(blockRow(p, 1, 0).slotNumber(), 2);
    EXPECT_EQ(blockRow(p, 1, 1).slotNumber(), 2);
    EXPECT_EQ(blockRow(p, 1, 1).functionId(), 0x301u);
    // Slot 1 fills one row and slot 2 fills two; the rest of each block must be zero rather than
    // left over memory.
    for (std::size_t i = 1; i < 16; ++i) EXPECT_TRUE(blockRow(p, 0, i).zero()) << i;
    for (std::size_t i = 2; i < 16; ++i) EXPECT_TRUE(blockRow(p, 1, i).zero()) << i;
}

// Slot-0 rows are packed without gaps up to 40, while another slot costs a whole block: 336 + 2 *
// 101 + 1616 = 2154. If slot 0 yields no record the length is 0, even when another slot answers.
TEST(EisaGatherer, PacketLengthFollowsRowsAndBlocks) {
    // The query itself succeeds here, but the return code 1 denies slot 0 its record, and the
    // packet is then empty just as it is when the query fails.
    json slotZeroAnswersWithoutRecord = slotOf(0, "CPQ0591", functions(1));
    slotZeroAnswersWithoutRecord["returnCode"] = 1;
    struct Case {
        const char* what;
        json hardwareAccess;
        std::uint32_t length;
        std::uint16_t slotZeroRows;
    } cases[] = {
        {"two slot-0 rows and one block",
         eisa({slotOf(0, "CPQ0591", functions(2)), slotOf(1, "ADP0001", functions(1))}), 2154, 2},
        {"slot 0 with 45 functions keeps 40 rows", eisa({slotOf(0, "CPQ0591", functions(45))}),
         336 + 40 * kRow, 40},
        {"slot 0 alone, no functions", eisa({slotOf(0, "CPQ0591")}), 336, 0},
        {"slot-0 query fails", eisa({{{"slot", 0}, {"fail", true}}, slotOf(1, "ADP0001")}), 0, 0},
        {"slot 0 without a record", eisa({slotZeroAnswersWithoutRecord, slotOf(1, "ADP0001")}), 0,
         0},
        {"no EISA configuration", json::object(), 0, 0},
        {"no device", {{"available", false}}, 0, 0},
    };
    for (const Case& c : cases) {
        Machine m(c.hardwareAccess);
        ASSERT_TRUE(m.ok()) << m.error();
        m.update();
        EXPECT_EQ(m.vuzi().GetDataBufLen(m.index(), nullptr, 0), c.length) << c.what;
        const std::vector<std::uint8_t> p = m.packet();
        // Empty packets have no row count at 326 to read.
        if (p.size() > 326) {
            EXPECT_EQ(le::get16(p.data(), 326), c.slotZeroRows) << c.what;
        }
        if (c.length == 0) {
            // Nothing to hand out: FillDataBuf writes nothing at all.
            std::uint8_t untouched[8] = {1, 2, 3, 4, 5, 6, 7, 8};
            // The call still returns 1 with nothing to write, so a caller has to go by the length
            // and not by this result.
            EXPECT_EQ(m.vuzi().FillDataBuf(m.index(), untouched, nullptr, 0), 1);
            EXPECT_EQ(untouched[0], 1) << c.what;
        }
    }
}

TEST(EisaGatherer, FurtherEntriesOfAllListsShareRows) {
    // Three memory entries and two interrupts: the longest list decides, so this function takes
    // three rows.
    const json chained = {{"typeString", "NET"},
                          {"memory",
                           {{{"config", 1}, {"dataSize", 2}, {"start", "0x0C8000"}, {"size", 16}},
                            {{"config", 3}, {"dataSize", 4}, {"start", "0x0D0000"}, {"size", 32}},
                            {{"config", 5}, {"dataSize", 6}, {"start", "0x0E1234"}, {"size", 64}}}},
                          {"interrupts", {{{"config", "0x25"}}, {{"config", "0x2B"}}}}};
    // Two DMA entries and four ports, so four rows.
    const json portsAndDma = {
        {"dma", {{{"config0", 5}, {"config1", 9}}, {{"config0", 6}, {"config1", 10}}}},
        {"ports",
         {{{"config", 7}, {"address", "0x0C80"}},
          {{"config", 0}, {"address", "0x0C90"}},
          {{"config", 1}, {"address", "0x0CA0"}},
          {{"config", 2}, {"address", "0x0CB0"}}}}};
    // The same list goes to slot 0 and slot 4, because their rows land in different tables and
    // must come out alike.
    const json list = {chained, portsAndDma, functionWithId(0x77)};
    Machine m(eisa({slotOf(0, "CPQ0591", list), slotOf(4, "ADP0001", list)}));
    ASSERT_TRUE(m.ok()) << m.error();
    m.update();
    const std::vector<std::uint8_t> p = m.packet();
    // 3 + 4 + 1 rows for the three functions.
    ASSERT_EQ(le::get16(p.data(), 326), 8);

    for (std::size_t block = 0; block < 2; ++block) {
        auto row = [&](std::size_t i) {
            return block == 0 ? slotZeroRow(p, i) : blockRow(p, 0, i);
        };
        const std::uint16_t slot = block == 0 ? 0 : 4;
        SCOPED_TRACE(slot);
        // The function's first row: its information byte and the first entry of each list.
        EXPECT_EQ(row(0).slotNumber(), slot);
        // The flags name the lists with an entry in this row: 0x01 type string, 0x02 memory, 0x04
        // interrupts, 0x08 DMA, 0x10 ports.
        EXPECT_EQ(row(0).flags(), 0x01 | 0x02 | 0x04);
        EXPECT_EQ(row(0).typeString(), "NET");
        // Bit 7 of a configuration byte says that another entry follows: 1 becomes 0x81 and 3
        // becomes 0x83, while the last entry keeps its plain 5. The interrupts do the same, 0x25
        // to 0xA5 and then 0x2B.
        EXPECT_EQ(row(0).memoryConfig(), 0x81);
        EXPECT_EQ(row(0).memoryDataSize(), 2);
        EXPECT_EQ(row(0).memoryStart(), 0x0C8000u);
        EXPECT_EQ(row(0).memorySize(), 16);
        EXPECT_EQ(row(0).interrupt(), 0xA5);
        // The first further entries share row r + 1, the second ones row r + 2.
        EXPECT_EQ(row(1).slotNumber(), 0);
        EXPECT_EQ(row(1).functionId(), 0u);
        EXPECT_EQ(row(1).flags(), 0x02 | 0x04);
        EXPECT_EQ(row(1).memoryConfig(), 0x83);
        EXPECT_EQ(row(1).memoryStart(), 0x0D0000u);
        EXPECT_EQ(row(1).interrupt(), 0x2B);
        EXPECT_EQ(row(2).flags(), 0x02);
        EXPECT_EQ(row(2).memoryConfig(), 0x05);
        EXPECT_EQ(row(2).memoryDataSize(), 6);
        EXPECT_EQ(row(2).memoryStart(), 0x0E1234u);
        EXPECT_EQ(row(2).memorySize(), 64);
        EXPECT_EQ(row(2).interrupt(), 0);
        // The next function starts after the longest list of the one before.
        EXPECT_EQ(row(3).slotNumber(), slot);
        EXPECT_EQ(row(3).flags(), 0x08 | 0x10);
        EXPECT_EQ(row(3).dma0(), 0x85);
        // Only the first DMA byte carries the "more follows" bit; the second one stays as
        // configured.
        EXPECT_EQ(row(3).dma1(), 9);
        EXPECT_EQ(row(3).portConfig(), 0x87);
        EXPECT_EQ(row(3).portAddress(), 0x0C80);
        EXPECT_EQ(row(4).flags(), 0x08 | 0x10);
        EXPECT_EQ(row(4).dma0(), 6);
        EXPECT_EQ(row(4).dma1(), 10);
        EXPECT_EQ(row(4).portAddress(), 0x0C90);
        // The DMA list ended in row 4, so its flag is gone and its fields are zero while the ports
        // run on.
        EXPECT_EQ(row(5).flags(), 0x10);
        EXPECT_EQ(row(5).dma0(), 0);
        EXPECT_EQ(row(6).flags(), 0x10);
        EXPECT_EQ(row(6).portConfig(), 2);
        EXPECT_EQ(row(6).portAddress(), 0x0CB0);
        EXPECT_EQ(row(7).slotNumber(), slot);
        EXPECT_EQ(row(7).functionId(), 0x77u);
    }
    EXPECT_TRUE(blockRow(p, 0, 8).zero());
}

// The twenty ports would need rows 0 to 19 and the second function row 20. A block has 16 rows, so
// the last four ports and the whole function 0x55 are dropped, and the block does not grow.
TEST(EisaGatherer, RowsBeyondTheSlotsLimitAreDropped) {
    json ports = json::array();
    for (unsigned i = 0; i < 20; ++i) ports.push_back({{"config", 0}, {"address", 0x100 + i}});
    Machine m(eisa(
        {slotOf(0, "CPQ0591"), slotOf(1, "ADP0001", {{{"ports", ports}}, functionWithId(0x55)})}));
    ASSERT_TRUE(m.ok()) << m.error();
    m.update();
    const std::vector<std::uint8_t> p = m.packet();
    ASSERT_EQ(p.size(), kHeader + kBlock);
    for (std::size_t i = 0; i < 16; ++i) {
        EXPECT_EQ(blockRow(p, 0, i).portAddress(), 0x100 + i) << i;
        EXPECT_EQ(blockRow(p, 0, i).flags(), 0x10) << i;
    }
}

// A function block whose "more entries" bits run on past its list: the chain ends with the
// last entry of the list's own area.
TEST(EisaGatherer, ChainsEndAtTheirListsArea) {
    std::vector<std::uint8_t> block(320, 0);
    block[4] = 0x99;
    block[34] = 0x02 | 0x10;               // memory and port entries
    for (std::size_t i = 0; i < 9; ++i) {  // nine memory entries, every one claiming more
        block[115 + 7 * i] = 0x80 | static_cast<std::uint8_t>(i);
        block[115 + 7 * i + 2] = static_cast<std::uint8_t>(0x10 + i);
    }
    // Bytes 178 to 199 are filled although the information byte at 34 claims neither interrupts
    // nor DMA. They must not show up in the rows, and a memory chain that ran past its ninth entry
    // would read them.
    for (std::size_t at = 178; at < 200; ++at) block[at] = 0xC0;  // interrupt and DMA areas
    for (std::size_t i = 0; i < 20; ++i) {  // twenty port entries, every one claiming more
        block[200 + 3 * i] = 0x80;
        block[200 + 3 * i + 1] = static_cast<std::uint8_t>(i);
    }
    // A port chain that ran past its twentieth entry, which ends at byte 259, would pick up these
    // bytes as further rows.
    for (std::size_t at = 260; at < 320; ++at) block[at] = 0xFF;  // beyond the port area
    std::string raw;
    char pair[4];
    for (std::uint8_t b : block) {
        // Two digits, a leading space and the terminator fill the four characters of pair exactly.
        std::snprintf(pair, sizeof pair, raw.empty() ? "%02x" : " %02x", b);
        raw += pair;
    }
    Machine m(eisa({slotOf(0, "CPQ0591", {{{"raw", raw}}, functionWithId(0x66)})}));
    ASSERT_TRUE(m.ok()) << m.error();
    m.update();
    const std::vector<std::uint8_t> p = m.packet();
    // Twenty rows for the longest chain and one for the function after it, which shows that the
    // overlong chain does not swallow what follows.
    ASSERT_EQ(le::get16(p.data(), 326), 21);
    for (std::size_t i = 0; i < 20; ++i) {
        SCOPED_TRACE(i);
        // Memory entries fill rows 0 to 8, port entries rows 0 to 19.
        EXPECT_EQ(slotZeroRow(p, i).flags(), i < 9 ? 0x12 : 0x10);
        EXPECT_EQ(slotZeroRow(p, i).portAddress(), i);
        if (i < 9) {
            // The test block sets only the lowest byte of each start address, so that byte
            // identifies the entry.
            EXPECT_EQ(slotZeroRow(p, i).memoryStart() & 0xFF, 0x10 + i);
        } else {
            EXPECT_EQ(slotZeroRow(p, i).memoryConfig(), 0);
        }
    }
    EXPECT_EQ(slotZeroRow(p, 20).functionId(), 0x66u);
}

// Each function's identifier equals its slot number, which makes the kept slots visible. Slots 0
// to 14 get records; slot 0 has its own rows, so 14 blocks remain and block k belongs to slot k +
// 1.
TEST(EisaGatherer, NoMoreThanFifteenSlotRecords) {
    json slots = json::array();
    for (unsigned s = 0; s < 20; ++s) slots.push_back(slotOf(s, "ADP0001", functions(1, s)));
    Machine m(eisa(slots));
    ASSERT_TRUE(m.ok()) << m.error();
    m.update();
    const std::vector<std::uint8_t> p = m.packet();
    ASSERT_EQ(p.size(), kHeader + kRow * (1 + 14 * 16));
    EXPECT_EQ(le::get32(p.data(), 12), 15u);
    EXPECT_EQ(le::get32(p.data(), 16), 15u);
    EXPECT_EQ(le::get16(p.data(), 334), 14);
    for (std::size_t i = 0; i < 15; ++i) EXPECT_EQ(le::get16(p.data(), 36 + 18 * i + 16), i);
    for (std::size_t k = 0; k < 14; ++k) EXPECT_EQ(blockRow(p, k, 0).functionId(), k + 1);
}

TEST(EisaGatherer, AsksForAnUpdateOnlyForItsGroups) {
    Machine m(eisa({slotOf(0, "CPQ0591")}), true);
    ASSERT_TRUE(m.ok()) << m.error();
    struct Case {
        std::uint32_t group;
        std::uint32_t flags;
    } cases[] = {{37, 0x104}, {19, 0x104}, {36, 0x100}, {7, 0x100}};
    for (const Case& c : cases) {
        // A bit that is already set must survive: the gatherer adds 4 to the flags for groups 37
        // and 19 and leaves them as they are for the other groups here.
        std::uint32_t flags = 0x100;
        EXPECT_EQ(m.vuzi().FlagDMIUpdates(m.index(), c.group, 0, &flags), 1);
        EXPECT_EQ(flags, c.flags) << c.group;
    }
    // Without its bit a DMI update does nothing.
    EXPECT_EQ(m.vuzi().DMIUpdate(m.index(), ~std::uint32_t{4}), 1);
    EXPECT_TRUE(m.ioctlLines().empty());
    EXPECT_EQ(m.vuzi().GetDataBufLen(m.index(), nullptr, 0), 0u);
    EXPECT_EQ(m.vuzi().DMIUpdate(m.index(), 4), 1);
    EXPECT_EQ(m.vuzi().GetDataBufLen(m.index(), nullptr, 0), 336u);

    // After a refresh request the gatherer asks for an update for a group it otherwise ignores,
    // here 99.
    m.vuzi().FlagDMIRefresh(0);
    std::uint32_t flags = 0;
    m.vuzi().FlagDMIUpdates(m.index(), 99, 0, &flags);
    EXPECT_EQ(flags, 4u);
}

namespace {
// The four slots cover the slot types 0 to 3, held in bits 4 and 5 of slotInfo. 0x50 is 0x40 |
// 0x10, that is type 1 with bit 6 set. The last record is for slot 6, so row number and slot
// number differ.
json dmiMachine() {
    json s0 = slotOf(0, "CPQ0591", functions(2));
    json s1 = slotOf(1, "ADP0001", functions(1));
    s1["slotInfo"] = "0x50";  // embedded device, bit 6
    json s2 = slotOf(2, "QQQ0001", functions(3));
    s2["slotInfo"] = "0x20";  // virtual slot, unknown manufacturer
    json s3 = slotOf(6, "DPT2402");
    s3["slotInfo"] = "0x30";  // slot type 3
    return eisa({s0, s1, s2, s3});
}
}  // namespace

TEST(EisaGatherer, DmiDrivenUpdateWritesDescriptionsAndManufacturers) {
    Machine m(dmiMachine());
    ASSERT_TRUE(m.ok()) << m.error();
    // The relative name works because the machine's scratch folder is the current directory; the
    // file has to be written after the Machine is built and before the update. QQQ0001 is left out
    // on purpose of the list of descriptions.
    testsupport::writeFile("eisacfg.dat",
                           testsupport::eisaConfigFile({{"ADP0001", "SCSI host adapter"},
                                                        {"CPQ0591", "System board"},
                                                        {"DPT2402", "RAID controller"}}));
    m.dmiUpdate();
    EXPECT_EQ(m.vuzi().FillDMIInfo(m.index(), 37, 0, 0), 1);

    const auto rows = readGroup(m.dir().file("KOVRDMI.BAG"), 37);
    ASSERT_EQ(rows.size(), 4u);
    // The text expected as description for an identifier that the configuration file does not
    // list. An unknown manufacturer, by contrast, stays an empty string.
    const std::string none = testsupport::messageText(11009);
    ASSERT_FALSE(none.empty());
    const std::string cpq = testsupport::messageText(eisaManufacturerMessage("CPQ"));
    const std::string adp = testsupport::messageText(eisaManufacturerMessage("ADP"));
    const std::string dpt = testsupport::messageText(eisaManufacturerMessage("DPT"));
    ASSERT_FALSE(cpq.empty());
    ASSERT_FALSE(adp.empty());
    ASSERT_NE(cpq, adp);
    // Attributes in order: row number, product identifier, description, manufacturer, slot number,
    // slot type, function count, and bit 6 of the slot information.
    const DmiRow expected[] = {
        {{1, 1u},
         {2, "CPQ0591"},
         {3, "System board"},
         {4, cpq},
         {5, 0u},
         {6, 0u},
         {7, 2u},
         {8, 0u}},
        {{1, 2u},
         {2, "ADP0001"},
         {3, "SCSI host adapter"},
         {4, adp},
         {5, 1u},
         {6, 1u},
         {7, 1u},
         {8, 1u}},
        {{1, 3u}, {2, "QQQ0001"}, {3, none}, {4, ""}, {5, 2u}, {6, 2u}, {7, 3u}, {8, 0u}},
        // Slot type 3: no attribute 6.
        {{1, 4u}, {2, "DPT2402"}, {3, "RAID controller"}, {4, dpt}, {5, 6u}, {7, 0u}, {8, 0u}},
    };
    for (std::uint16_t r = 1; r <= 4; ++r) {
        ASSERT_TRUE(rows.count(r)) << r;
        EXPECT_EQ(rows.at(r), expected[r - 1]) << "row " << r;
    }

    // Every row is entered in the group's row index under its row number, in row order: read
    // through the library's own store, which hands back the index as the library reads it.
    BagFile bag(m.dir().file("KOVRDMI.BAG").c_str(), 0, kBagSignature, 20, 0xFFFFFFFF, true, true);
    // The index holds a 32-bit count at offset 0 and entries of 8 bytes from offset 8, each
    // starting with two 16-bit numbers that both equal the row number here. Four entries need 40
    // bytes.
    std::uint8_t index[256];
    std::uint32_t length = sizeof index;
    ASSERT_TRUE(bag.Read((37u << 16) | 0xFFFF, index, length));
    ASSERT_EQ(le::get32(index, 0), 4u);
    for (std::uint16_t i = 0; i < 4; ++i) {
        EXPECT_EQ(le::get16(index, 8 + 8 * i), i + 1);
        EXPECT_EQ(le::get16(index, 10 + 8 * i), i + 1);
    }
}

TEST(EisaGatherer, PlainUpdateLeavesDescriptionsAndManufacturersEmpty) {
    Machine m(dmiMachine());
    ASSERT_TRUE(m.ok()) << m.error();
    // The file does list CPQ0591, so an empty description can only come from the kind of update,
    // not from a missing entry.
    testsupport::writeFile("eisacfg.dat",
                           testsupport::eisaConfigFile({{"CPQ0591", "System board"}}));
    m.update();
    EXPECT_EQ(m.vuzi().FillDMIInfo(m.index(), 37, 0, 0), 1);
    const auto rows = readGroup(m.dir().file("KOVRDMI.BAG"), 37);
    ASSERT_EQ(rows.size(), 4u);
    for (const auto& [number, row] : rows) {
        EXPECT_EQ(row.at(3), Value(std::string())) << number;
        EXPECT_EQ(row.at(4), Value(std::string())) << number;
    }
}

TEST(EisaGatherer, PlaceholderRowWithoutEisaOrForAnotherGroup) {
    // 0xFFFFFFFF stands where no slot number and no function count exist. The row is written to
    // group 37 along with a result of 0 from FillDMIInfo.
    const DmiRow placeholder = {{1, 1u},          {2, ""}, {3, ""},          {4, ""},
                                {5, 0xFFFFFFFFu}, {6, 2u}, {7, 0xFFFFFFFFu}, {8, 2u}};
    {
        // Each machine lives in its own scope, so its library, environment and folder are gone
        // before the next one is set up.
        Machine m(json{{"available", false}});
        ASSERT_TRUE(m.ok()) << m.error();
        m.dmiUpdate();
        EXPECT_EQ(m.vuzi().FillDMIInfo(m.index(), 37, 0, 0), 0);
        const auto rows = readGroup(m.dir().file("KOVRDMI.BAG"), 37);
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows.at(1), placeholder);
    }
    {
        Machine m(dmiMachine());
        ASSERT_TRUE(m.ok()) << m.error();
        m.dmiUpdate();
        // The scan did find slots, but a request for group 36 still gets the placeholder, and it
        // goes into group 37.
        EXPECT_EQ(m.vuzi().FillDMIInfo(m.index(), 36, 0, 0), 0);
        auto rows = readGroup(m.dir().file("KOVRDMI.BAG"), 37);
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows.at(1), placeholder);
        // With the refresh flag every group is answered with the slot rows.
        m.vuzi().FlagDMIRefresh(0);
        EXPECT_EQ(m.vuzi().FillDMIInfo(m.index(), 36, 0, 0), 1);
        // The same bag is read again: the four slot rows have taken the place of the placeholder,
        // whose row 1 now holds slot 0.
        rows = readGroup(m.dir().file("KOVRDMI.BAG"), 37);
        ASSERT_EQ(rows.size(), 4u);
        EXPECT_EQ(rows.at(1).at(2), Value(std::string("CPQ0591")));
    }
}

// The host's decoder agrees with the packet the gatherer writes.
TEST(EisaGatherer, HostDecoderReadsTheGatherersPacket) {
    const json net = {{"typeString", "NET"},
                      {"memory", {{{"config", 1}, {"start", "0x0C8000"}, {"size", 16}}}},
                      {"interrupts", {{{"config", 10}}, {{"config", 11}}}},
                      {"ports", {{{"config", 7}, {"address", "0x6C80"}}}}};
    // json::array makes sure that the single function stays a list, since braces around one json
    // value may be taken as a copy of that value.
    Machine m(eisa({slotOf(0, "CPQ0591", functions(1)), slotOf(3, "TCM5092", json::array({net}))}));
    ASSERT_TRUE(m.ok()) << m.error();
    m.update();
    const std::vector<std::uint8_t> p = m.packet();
    const json j = host::eisaPacketToJson(p.data(), p.size());
    ASSERT_TRUE(j["valid"].get<bool>()) << j["errors"].dump();
    ASSERT_EQ(j["slots"].size(), 2u);
    EXPECT_EQ(j["slots"][1]["productId"], "TCM5092");
    EXPECT_EQ(j["slots"][1]["slot"], 3);
    ASSERT_EQ(j["slotZeroRows"].size(), 1u);
    ASSERT_EQ(j["blocks"].size(), 1u);
    EXPECT_EQ(j["blocks"][0]["slot"], 3);
    const json& rows = j["blocks"][0]["rows"];
    // The two interrupts set the number of rows; memory and ports have one entry each.
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0]["typeString"], "NET");
    EXPECT_EQ(rows[0]["memory"]["start"], 0x0C8000);
    // The packet holds 0x8A here, 10 with the "more follows" bit, and the decoder must strip that
    // bit to report the interrupt.
    EXPECT_EQ(rows[0]["interrupt"]["irq"], 10);
    EXPECT_EQ(rows[0]["port"]["address"], 0x6C80);
    // Only the interrupt list reaches the second row, so no other flag may be set.
    EXPECT_EQ(rows[1]["flags"], 0x04);
    EXPECT_EQ(rows[1]["interrupt"]["irq"], 11);
}
