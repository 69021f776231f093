// The example machines' SMBIOS dumps: each is what smbios-dump writes for its machine file's
// table, and dmidecode, the real reader of such files, lists the same System Slots as the
// reader the provider and the host share.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "formats/smbios/SmbiosSystemSlots.h"
#include "tests/host/HostProcess.h"
#include "tests/support/SmbiosTableBuilder.h"
#include "tests/support/TestEnvironment.h"
#include "tools/smbiosdump/SmbiosDump.h"

using testsupport::joinPath;

namespace {

std::string machines() {
    return joinPath(joinPath(testsupport::sourceDir(), "examples"), "machines");
}

// Tries fixed paths and does not depend on PATH. An empty string means that none of them exists;
// callers test for that before they use dmidecodeSlots, which runs whatever this returns.
std::string dmidecode() {
    for (const char* p : {"/usr/sbin/dmidecode", "/sbin/dmidecode", "/usr/bin/dmidecode"})
        if (std::filesystem::exists(p)) return p;
    return {};
}

// dmidecode's "Designation:" and "Bus Address:" lines for each type 9 structure of the dump.
std::vector<std::string> dmidecodeSlots(const std::string& dump, const std::string& scratch) {
    auto r = hosttest::runProgram(dmidecode(), {"--from-dump", dump, "-t", "9"}, scratch);
    // EXPECT and not ASSERT, since a fatal assertion cannot be used in a function that returns a
    // value. After a failure, whatever was printed is still parsed.
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::vector<std::string> out;
    std::size_t at = 0;
    while ((at = r.out.find("System Slot Information", at)) != std::string::npos) {
        std::size_t end = r.out.find("\n\n", at);
        std::string block = r.out.substr(at, end == std::string::npos ? end : end - at);
        // The leading tab keeps a name from matching in the middle of a line. Adding name.size() +
        // 3 passes the tab, the colon and the space, 14 characters for Designation. The block's
        // last line may have no newline after it; the count is then huge and substr takes the
        // rest.
        auto field = [&](const std::string& name) {
            std::size_t f = block.find("\t" + name + ": ");
            if (f == std::string::npos) return std::string("-");
            f += name.size() + 3;
            return block.substr(f, block.find('\n', f) - f);
        };
        out.push_back(field("Designation") + " | " + field("Current Usage") + " | " +
                      field("Bus Address"));
        // Goes on from the end of this block so that the same title is not found again. At the end
        // of the output the next find fails and the loop stops.
        at = end == std::string::npos ? r.out.size() : end;
    }
    return out;
}

// Builds the same "designation | usage | address" text as dmidecodeSlots, so that the two lists
// can be compared directly. Differences in how the two readers word things are evened out on this
// side.
std::vector<std::string> ourSlots(const std::vector<std::uint8_t>& table) {
    std::vector<std::string> out;
    for (const auto& s : smbios::systemSlots(table.data(), table.size())) {
        std::string address = "-";
        // An address of all ones counts as none and gives "-", as a missing Bus Address line does
        // on the other side. All three parts must match: segment 0, bus 0 with device/function
        // 0xFF is still printed, as 0000:00:1f.7.
        if (s.hasAddress && !(s.segment == 0xFFFF && s.bus == 0xFF && s.deviceFunction == 0xFF)) {
            char a[32];
            std::snprintf(a, sizeof a, "%04x:%02x:%02x.%x", s.segment, s.bus, s.device(),
                          s.function());
            address = a;
        }
        std::string usage = smbios::currentUsageName(s.currentUsage);
        if (usage == "In use") usage = "In Use";
        out.push_back(s.designation + " | " + usage + " | " + address);
    }
    return out;
}

}  // namespace

TEST(SmbiosDumps, EachExampleDumpIsWhatTheToolWritesForItsMachineFile) {
    testsupport::ScratchDir dir(false);
    // Counted so that the test cannot pass on a folder without dumps, where the comparisons would
    // not run at all.
    int dumps = 0;
    for (const auto& entry : std::filesystem::directory_iterator(machines())) {
        if (entry.path().extension() != ".smbios") continue;
        ++dumps;
        std::string json = entry.path();
        // ".smbios" is 7 characters, so pcie-workstation.smbios becomes pcie-workstation.json.
        json.replace(json.size() - 7, 7, ".json");
        SCOPED_TRACE(json);
        std::string written = dir.file(entry.path().filename().string());
        auto r = hosttest::runProgram(joinPath(testsupport::binDir(), "smbios-dump"),
                                      {json, written}, dir.path());
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(testsupport::readFile(written), testsupport::readFile(entry.path().string()));

        std::vector<std::uint8_t> table;
        std::string error;
        // This table is built from the machine file and not read from the dump, so the slots
        // dmidecode finds in the dump are checked against the dump's source.
        ASSERT_TRUE(smbiosdump::machineFileTable(testsupport::readFile(json), table, error))
            << error;
        if (dmidecode().empty()) continue;
        EXPECT_EQ(dmidecodeSlots(entry.path().string(), dir.path()), ourSlots(table));
    }
    EXPECT_GE(dumps, 1);
}

TEST(SmbiosDumps, DmidecodeReadsABuiltTableAsTheSharedReaderDoes) {
    if (dmidecode().empty()) GTEST_SKIP() << "dmidecode is not installed";
    testsupport::SmbiosTableBuilder t;
    // The four slots cover an address in segment 0, one in segment 1, a device/function of 0xFF on
    // bus 0, and an address of all ones.
    t.slot({"CPU1 SLOT1 PCI-E 4.0 X16", 0xBD, 0x0D, 4, 1, 0, 0x17, testsupport::devfn(2, 0)})
        .slot({"CPU2 SLOT6", 0xBC, 0x0B, 3, 6, 1, 0xB1, testsupport::devfn(0, 0)})
        .slot({"OCP", 0x26, 0x0D, 4, 9, 0, 0, 0xFF})
        .slot({"", 0x06, 0x05, 3, 3, 0xFFFF, 0xFF, 0xFF})
        .end();
    testsupport::ScratchDir dir(false);
    std::string file = dir.file("built.smbios");
    const std::vector<std::uint8_t> dump = smbiosdump::dumpFile(t.bytes());
    testsupport::writeFile(file, std::string(dump.begin(), dump.end()));
    std::vector<std::string> seen = dmidecodeSlots(file, dir.path());
    std::vector<std::string> ours = ourSlots(t.bytes());
    // Replacing zero characters at position 0 inserts the words in front. Index 3 relies on the
    // slot without a designation being the fourth one added.
    ours[3].replace(0, 0, "Not Specified");  // dmidecode's word for a missing string
    EXPECT_EQ(seen, ours);
    ASSERT_EQ(seen.size(), 4u);
}

// A table that breaks (a structure shorter than its header, one that runs past the table's
// end, strings without their closing NULs) is not a table without slots. dmidecode, the real
// reader, judges each damaged copy of the example dump broken; the host refuses the dump,
// naming the file and where it breaks, and notes the same table in a machine file, with the
// slots before the break and the offset.
TEST(SmbiosDumps, ABrokenTableIsRefusedOrNotedWhereItBreaks) {
    if (dmidecode().empty()) GTEST_SKIP() << "dmidecode is not installed";
    testsupport::ScratchDir dir(false);
    testsupport::ScopedEnv registry{"DOVOZIR_REGISTRY", dir.file("registry.reg")};
    testsupport::ScopedEnv noMachine{"KOV_MACHINE", ""};
    const std::string example =
        testsupport::readFile(joinPath(machines(), "pcie-workstation.smbios"));
    // The dump: a 24-byte entry point, the table from file offset 32; its first structure (a
    // System Slots, 0x11 bytes and the strings "PCIE_X16 SLOT1") ends at table offset 0x21.
    constexpr std::size_t kTable = 32;
    ASSERT_GT(example.size(), kTable + 0x30);
    // The name's 14 characters end at 0x11 + 14 = 0x1F, and two closing NULs bring the next
    // structure to 0x21. If the example's first slot changed, the offsets in the cases would hit
    // other bytes, so the test stops here first.
    ASSERT_EQ(example.substr(kTable + 0x11, 14), "PCIE_X16 SLOT1");
    const struct {
        const char* name;
        // Offset 1 is the length byte of the first structure and 0x22 that of the second, one past
        // its start at 0x21. breaksAt is the start of the damaged structure, not the changed byte.
        // A length of 0xF0 puts the second one's end at 0x21 + 0xF0 = 0x111.
        std::size_t offset;  // in the table
        std::uint8_t value;
        std::size_t breaksAt;
        const char* why;
        std::size_t slotsBefore;
    } cases[] = {
        {"first length 0xff", 1, 0xFF, 0x00, "is 255 bytes long, past the table's end", 0},
        {"first length 2", 1, 0x02, 0x00, "less than its 4-byte header", 0},
        {"second length 0", 0x22, 0x00, 0x21, "less than its 4-byte header", 1},
        {"second length 0xf0", 0x22, 0xF0, 0x21, "past the table's end", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh copy for each case, so that one changed byte is the sole damage: table offset
        // 0x22 is file offset 32 + 0x22 = 66.
        std::string damaged = example;
        damaged[kTable + c.offset] = static_cast<char>(c.value);
        const std::string dump = dir.file("broken.smbios");
        testsupport::writeFile(dump, damaged);

        const auto judged = hosttest::runProgram(dmidecode(), {"--from-dump", dump}, dir.path());
        const std::string said = judged.out + judged.err;
        EXPECT_TRUE(said.find("DMI table is broken") != std::string::npos ||
                    said.find("<TRUNCATED>") != std::string::npos)
            << "dmidecode reads it as whole:\n"
            << said;

        char offset[16];
        std::snprintf(offset, sizeof offset, "0x%zx", c.breaksAt);
        const std::string where = std::string("broken at its offset ") + offset + ": ";
        auto r = hosttest::runHost({"--smbios", dump, "--data-dir", dir.path()}, dir.path());
        EXPECT_EQ(r.exitCode, 1) << r.err;
        EXPECT_NE(r.err.find("SMBIOS dump " + dump), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(where), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.why), std::string::npos) << r.err;
        EXPECT_EQ(r.out.find("Library loaded"), std::string::npos) << "nothing ran";

        // The machine file takes the bare table, so the 32 bytes in front of it are dropped.
        // Offsets in the message count from the table's start, which is why the same text is
        // expected from both runs.
        const std::vector<std::uint8_t> table(damaged.begin() + kTable, damaged.end());
        const std::string machine = dir.file("broken.json");
        testsupport::writeFile(machine, R"({"description": "a broken slot table",
            "systemInformation": {"smbiosTable": ")" +
                                            testsupport::hexString(table) + R"("}})");
        r = hosttest::runHost({"--machine", machine, "--data-dir", dir.path()}, dir.path());
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_NE(r.err.find("warning: the machine file " + machine), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(where), std::string::npos) << r.err;
        EXPECT_EQ(r.out.find("holds no System Slots structures"), std::string::npos) << r.out;
        const std::size_t view = r.out.find("the firmware's own view (SMBIOS System Slots");
        ASSERT_NE(view, std::string::npos) << r.out;
        // Cut at the next blank line so that the checks below cannot match text from another
        // section of the output.
        const std::string firmware = r.out.substr(view, r.out.find("\n\n", view) - view);
        EXPECT_NE(firmware.find("broken: "), std::string::npos) << firmware;
        EXPECT_NE(firmware.find(where), std::string::npos) << firmware;
        // The first slot must be listed when the break is in the second structure, and must be
        // absent when its own length byte is the damaged one.
        EXPECT_EQ(firmware.find("firmware: \"PCIE_X16 SLOT1\"") != std::string::npos,
                  c.slotsBefore == 1)
            << firmware;
    }
}
