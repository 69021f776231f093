// Recorded machines: the `lspci -x` text KOVRDX reads for PCI and the `dmidecode --dump-bin`
// file KOVSYS32 reads for the slot table, good and bad, and the real dmidecode as judge of
// the dump files the tests write.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "formats/pcidump/PciDump.h"
#include "formats/pcidump/PciDumpWriter.h"
#include "formats/smbios/SmbiosDump.h"
#include "providers/kovsys32/LiveSystemInformation.h"
#include "tests/support/SmbiosDumpBuilder.h"
#include "tests/support/TestEnvironment.h"

using Bytes = std::vector<std::uint8_t>;
using testsupport::EntryPoint;
using testsupport::SmbiosTable;

namespace {

std::string byteLine(unsigned offset, unsigned first) {
    char text[8];
    std::snprintf(text, sizeof text, offset < 0x100 ? "%02x:" : "%03x:", offset);
    std::string line = text;
    for (unsigned i = 0; i < 16; ++i) {
        std::snprintf(text, sizeof text, " %02x", (first + i) & 0xFF);
        line += text;
    }
    return line + "\n";
}

// A function as lspci prints it: its line, then `size` bytes counting up from `first`.
std::string function(const std::string& address, unsigned size, unsigned first = 0) {
    std::string text = address + " Ethernet controller: Example Corp Device 1234 (rev 01)\n";
    for (unsigned at = 0; at < size; at += 16) text += byteLine(at, first + at);
    return text + "\n";
}

machine::PciAddress at(std::uint32_t bus, std::uint8_t device, std::uint8_t function) {
    machine::PciAddress a;
    a.bus = bus;
    a.device = device;
    a.function = function;
    return a;
}

}  // namespace

TEST(PciDump, FunctionsOfDomainZeroWithTheirBytes) {
    std::string text = function("00:00.0", 64) + function("00:1f.3", 256, 0x40) +
                       // lspci -v adds indented details: skipped
                       "\tSubsystem: Example Corp Device 0001\n\tFlags: bus master\n\n" +
                       function("0000:02:00.1", 4096) + function("0001:00:00.0", 64) +
                       function("10000:03:00.0", 64);
    std::string error;
    auto space = parsePciDump(text, error);
    ASSERT_TRUE(space) << error;
    EXPECT_EQ(space->buses, (std::set<std::uint32_t>{0, 2})) << "other domains are left out";
    ASSERT_EQ(space->functions.size(), 3u);
    EXPECT_EQ(space->functions.at(at(0, 0, 0)).size(), 64u);
    const Bytes& audio = space->functions.at(at(0, 0x1f, 3));
    ASSERT_EQ(audio.size(), 256u);
    EXPECT_EQ(audio[0], 0x40);
    EXPECT_EQ(audio[255], 0x3F);
    EXPECT_EQ(space->functions.at(at(2, 0, 1)).size(), 256u) << "the device delivers 256";

    // Upper-case digits and the line ends of a file saved on Windows read the same.
    std::string crlf;
    for (char c : function("00:03.0", 64, 0xA0)) {
        if (c == '\n') crlf += '\r';
        crlf += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    auto other = parsePciDump(crlf, error);
    ASSERT_TRUE(other) << error;
    EXPECT_EQ(other->functions.at(at(0, 3, 0))[0], 0xA0);
}

TEST(PciDump, BadTextsNameTheLine) {
    const std::string good = function("00:00.0", 64);
    struct Case {
        const char* what;
        std::string text;
        std::string message;
    } cases[] = {
        {"a truncated hex line", "00:01.0 x\n00: 86 80 57 0d\n", "line 2: 4 bytes where a line"},
        {"odd digits", "00:01.0 x\n00: 86 80 5 0d 00 00 00 00 00 00 00 06 00 00 00 00\n",
         "line 2: \"5\" is not a byte of two hexadecimal digits"},
        {"three digits", "00:01.0 x\n00: 86 80 570 d 00 00 00 00 00 00 00 06 00 00 00 00\n",
         "line 2: \"570\""},
        {"not hexadecimal", "00:01.0 x\n00: 86 80 zz 0d 00 00 00 00 00 00 00 06 00 00 00 00\n",
         "line 2: \"zz\""},
        {"an offset out of order", "00:01.0 x\n" + byteLine(0, 0) + byteLine(0x20, 0),
         "line 3: offset 0x20 where 0x10 comes next"},
        {"a first offset not 0", "00:01.0 x\n" + byteLine(0x10, 0), "line 2: offset 0x10"},
        {"bytes before any function", byteLine(0, 0), "line 1: configuration bytes before"},
        {"a function without bytes",
         good + "00:02.0 x\n\n" + good.substr(0, 0) + function("00:03.0", 16),
         "line 7: function 0000:00:02.0 has no configuration bytes"},
        {"the last function without bytes", good + "00:02.0 x\n",
         "line 7: function 0000:00:02.0 has no"},
        {"a function twice", good + good, "line 7: function 0000:00:00.0 is listed twice"},
        {"device out of range", "00:20.0 x\n" + byteLine(0, 0), "line 1: device 00:20.0"},
        {"a line of something else", good + "hello\n", "line 7: neither a function"},
        {"an empty file", "", "the file is empty: it holds no PCI function"},
        {"past 4096 bytes",
         "00:01.0 x\n" +
             [] {
                 std::string t;
                 for (unsigned o = 0; o <= 0x1000; o += 16) t += byteLine(o, 0);
                 return t;
             }(),
         "line 258: offset 0x1000 is past the 4096 bytes"},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_FALSE(parsePciDump(c.text, error)) << c.what;
        EXPECT_EQ(error.rfind(c.message, 0), 0u) << c.what << ": " << error;
        EXPECT_EQ(error.find('\n'), std::string::npos) << c.what;
    }
}

TEST(PciDump, AFileThatCannotBeReadOrIsBadIsReportedOnOneLine) {
    testsupport::ScratchDir dir;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(loadPciDump(dir.file("missing.txt"), "KOVRDX"));
    testsupport::writeFile(dir.file("bad.txt"), "00:01.0 x\n00: 86 80\n");
    EXPECT_FALSE(loadPciDump(dir.file("bad.txt"), "KOVRDX"));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "KOVRDX: PCI dump " + dir.file("missing.txt") + ": does not exist\n" +
                       "KOVRDX: PCI dump " + dir.file("bad.txt") +
                       ": line 2: 2 bytes where a line holds 16\n");
}

// The dump a recording writes: the header line from the function's own bytes, whole lines of
// 16 after their offsets (three digits past 256), and the reader gives back the functions.
TEST(PciDump, TheWrittenDumpReadsBackToTheSameFunctions) {
    auto bytes = [](std::size_t size, unsigned first) {
        Bytes b(size);
        for (std::size_t i = 0; i < size; ++i) b[i] = static_cast<std::uint8_t>(first + i);
        return b;
    };
    PciDumpFunction bridge{0, at(0, 0x1c, 4), bytes(32, 0)};
    // A vendor 8086, device 1e31, class 0c03 function, by its bytes.
    Bytes usb(64, 0);
    usb[0] = 0x86, usb[1] = 0x80, usb[2] = 0x31, usb[3] = 0x1e, usb[0x0A] = 0x03, usb[0x0B] = 0x0c;
    // In the order the reader gives them: domain, bus, device, function.
    const std::vector<PciDumpFunction> functions = {{0, at(0, 0x14, 0), usb},
                                                    bridge,
                                                    {0, at(0xff, 0x1f, 7), bytes(256, 0x40)},
                                                    {0x10000, at(3, 0, 0), bytes(4096, 7)}};
    const std::string text = pciDumpText(functions);
    EXPECT_NE(text.find("\n\n0000:00:1c.4 Class 0b0a: 0100:0302\n"
                        "00: 00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f\n"
                        "10: 10 11 12 13 14 15 16 17 18 19 1a 1b 1c 1d 1e 1f\n\n0000:ff:1f.7 "),
              std::string::npos)
        << text.substr(0, 600);
    EXPECT_EQ(text.find("0000:00:14.0 Class 0c03: 8086:1e31\n00: 86 80 31 1e"), 0u);
    EXPECT_NE(text.find("\nff0: "), std::string::npos) << "offsets past 256 take three digits";
    EXPECT_NE(text.find("10000:03:00.0 Class"), std::string::npos);

    std::string error;
    const auto back = parsePciDumpDomains(text, error);
    ASSERT_TRUE(back) << error;
    ASSERT_EQ(back->size(), 4u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ((*back)[i].domain, functions[i].domain) << i;
        EXPECT_EQ((*back)[i].address, functions[i].address) << i;
        EXPECT_EQ((*back)[i].config, functions[i].config) << i;
    }
    // The reader keeps what a function answers, the first 256 bytes.
    EXPECT_EQ((*back)[3].domain, 0x10000u);
    EXPECT_EQ((*back)[3].config,
              Bytes(functions[3].config.begin(), functions[3].config.begin() + 256));

    // Only whole lines: a tail shorter than 16 bytes is not written, nor is a function
    // without one whole line.
    const std::string partial =
        pciDumpText({{0, at(1, 0, 0), bytes(40, 0)}, {0, at(2, 0, 0), bytes(15, 0)}});
    EXPECT_EQ(partial.find("02:00.0"), std::string::npos);
    const auto cut = parsePciDumpDomains(partial, error);
    ASSERT_TRUE(cut) << error;
    ASSERT_EQ(cut->size(), 1u);
    EXPECT_EQ(cut->front().config, bytes(32, 0));
    EXPECT_EQ(pciDumpText({}), "");
}

namespace {

SmbiosTable slotTable() {
    SmbiosTable t;
    t.add(0, {1, 2, 0, 0xF0, 3, 2, 0x80, 0, 0, 0, 0, 0, 0, 0}, {"Maker", "1.0", "01/01/1999"})
        .slot(0xAA, 0x0D, 1, 0, 2, 0x08, 4)
        .slot(0x06, 0x05, 2, 0, 0, 0x60)
        .slot(0x05, 0x05, 6)
        .end();
    return t;
}

}  // namespace

TEST(SmbiosDump, EveryEntryPointGivesTheTable) {
    const SmbiosTable t = slotTable();
    for (EntryPoint kind : {EntryPoint::Smbios2, EntryPoint::Smbios3, EntryPoint::LegacyDmi}) {
        Bytes file = testsupport::smbiosDumpFile(t, kind);
        std::string error;
        auto table = smbiosTableFromDump(file.data(), file.size(), error);
        ASSERT_TRUE(table) << static_cast<int>(kind) << ": " << error;
        EXPECT_EQ(*table, t.bytes);
    }
    // The 64-bit entry point gives a maximum size: a table that ends before it is whole.
    Bytes file = testsupport::smbiosDumpFile(t, EntryPoint::Smbios3);
    file[12] = 0;
    file[13] = 0x10;  // 4096
    file[5] = 0;
    std::uint8_t sum = 0;
    for (int i = 0; i < 0x18; ++i) sum = static_cast<std::uint8_t>(sum + file[i]);
    file[5] = static_cast<std::uint8_t>(0x100 - sum);
    std::string error;
    auto table = smbiosTableFromDump(file.data(), file.size(), error);
    ASSERT_TRUE(table) << error;
    EXPECT_EQ(*table, t.bytes);
    // ... and one that stops before its end-of-table structure is not.
    file.resize(file.size() - 2);
    EXPECT_FALSE(smbiosTableFromDump(file.data(), file.size(), error));
    EXPECT_NE(error.find("runs past the end of the file"), std::string::npos) << error;
}

TEST(SmbiosDump, BadDumpsNameTheOffset) {
    const SmbiosTable t = slotTable();
    const Bytes sm = testsupport::smbiosDumpFile(t, EntryPoint::Smbios2);
    const Bytes sm3 = testsupport::smbiosDumpFile(t, EntryPoint::Smbios3);
    auto changed = [](Bytes b, std::size_t at, std::uint8_t v) {
        b[at] = v;
        return b;
    };
    auto cut = [](Bytes b, std::size_t n) {
        b.resize(n);
        return b;
    };
    struct Case {
        const char* what;
        Bytes file;
        std::string message;
    } cases[] = {
        {"a bad entry-point checksum", changed(sm, 4, sm[4] + 1),
         "offset 0x0: the \"_SM_\" entry point's checksum does not hold"},
        {"a bad _DMI_ checksum", changed(changed(sm, 0x15, sm[0x15] + 1), 4, sm[4] - 1),
         "offset 0x10: the \"_DMI_\" entry point's checksum"},
        {"a bad 64-bit checksum", changed(sm3, 5, sm3[5] + 1),
         "offset 0x0: the \"_SM3_\" entry point's checksum"},
        {"a table length past the file", cut(sm, sm.size() - 1),
         "offset 0x20: the table's length 118 runs past the end of the file (149 bytes)"},
        {"a 64-bit table past the file", cut(sm3, 40), "offset 0x20: the table's length"},
        {"a cut entry point", cut(sm, 20), "offset 0x0: the \"_SM_\" entry point is cut short"},
        {"a cut 64-bit entry point", cut(sm3, 20), "offset 0x0: the \"_SM3_\" entry point is cut"},
        {"no entry point", Bytes(64, 0), "offset 0x0: no SMBIOS entry point"},
        {"an empty file", Bytes(), "offset 0x0: no SMBIOS entry point"},
        {"a raw table instead of a dump", t.bytes, "offset 0x0: no SMBIOS entry point"},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_FALSE(smbiosTableFromDump(c.file.data(), c.file.size(), error)) << c.what;
        EXPECT_EQ(error.rfind(c.message, 0), 0u) << c.what << ": " << error;
    }
    // The table's address past the file, checksums kept whole.
    Bytes far = sm3;
    far[16] = 0xF0;
    far[5] = static_cast<std::uint8_t>(far[5] - (0xF0 - 32));
    std::string error;
    EXPECT_FALSE(smbiosTableFromDump(far.data(), far.size(), error));
    EXPECT_EQ(error.rfind("offset 0x10: the table's address 0xf0 is past the end", 0), 0u) << error;
}

#if !defined(_WIN32)
// The real dmidecode reads the files the tests write, and lists the slots they hold.
TEST(SmbiosDump, DmidecodeReadsTheFilesTheTestsWrite) {
    if (std::system("dmidecode --version >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "dmidecode is not installed (Debian package dmidecode)";
    testsupport::ScratchDir dir;
    for (EntryPoint kind : {EntryPoint::Smbios2, EntryPoint::Smbios3}) {
        Bytes file = testsupport::smbiosDumpFile(slotTable(), kind);
        testsupport::writeFile(dir.file("dump.bin"), std::string(file.begin(), file.end()));
        std::string command = "dmidecode --from-dump " + dir.file("dump.bin") + " -t 9 > " +
                              dir.file("out.txt") + " 2>&1";
        ASSERT_EQ(std::system(command.c_str()), 0) << testsupport::readFile(dir.file("out.txt"));
        std::string out = testsupport::readFile(dir.file("out.txt"));
        for (const char* text :
             {"Designation: SLOT1", "Designation: SLOT2", "Designation: SLOT6",
              "Type: x16 PCI Express", "Current Usage: In Use", "Bus Address: 0000:02:01.0"})
            EXPECT_NE(out.find(text), std::string::npos) << text << "\n" << out;
        EXPECT_EQ(out.find("Wrong"), std::string::npos) << out;
        EXPECT_EQ(out.find("Invalid"), std::string::npos) << out;
    }
}
#endif
