// The naming databases read with our own reader: pci.ids and pnp.ids in their documented
// line formats, the places they are looked for, and the names of a decoded packet's parts.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string_view>

#include "host/names/DatabaseLines.h"
#include "host/names/InventoryNames.h"
#include "tests/host/HostProcess.h"
#include "tests/support/RegistrySetup.h"
#include "tests/support/TestEnvironment.h"

using names::PciIdDatabase;
using names::PciIdSelection;
using names::PnpIdDatabase;

namespace {

// The number of leading tabs gives the level: vendor, device, subsystem, and after a "C" line
// class, sub-class, programming interface. The subsystem 1af4 1100 stands under two devices in
// different spellings, so a lookup under the wrong device shows. The commented 1234 line and the
// blanks after the 7010 name are there for the tests below.
const char* kPciIds =
    "# A comment\n"
    "#\t1234  not a device\n"
    "1af4  Red Hat, Inc.\n"
    "\t1041  Virtio 1.0 network device\n"
    "\t\t1af4 1100  QEMU Virtual Machine\n"
    "\t1042  Virtio 1.0 block device\n"
    "8086  Intel Corporation\n"
    "\t1237  440FX - 82441FX PMC [Natoma]\n"
    "\t\t1af4 1100  Qemu virtual machine\n"
    "\t7010  82371SB PIIX3 IDE [Natoma/Triton II]  \n"
    "\n"
    "C 01  Mass storage controller\n"
    "\t01  IDE interface\n"
    "\t\t80  ISA Compatibility mode-only controller, supports bus mastering\n"
    "\t80  Mass storage controller\n"
    "C 02  Network controller\n"
    "\t00  Ethernet controller\n"
    "C ff  Unassigned class\n";

// Reads with no selection, so the whole text is kept. EXPECT_TRUE is used since gtest's ASSERT
// macros cannot stand in a function that returns a value.
PciIdDatabase pciIds() {
    PciIdDatabase db;
    std::istringstream in(kPciIds);
    EXPECT_TRUE(db.read(in));
    return db;
}

}  // namespace

TEST(PciIdDatabase, NamesAsTheFileGivesThem) {
    PciIdDatabase db = pciIds();
    EXPECT_EQ(db.vendor(0x1af4), "Red Hat, Inc.");
    EXPECT_EQ(db.device(0x1af4, 0x1041), "Virtio 1.0 network device");
    EXPECT_EQ(db.device(0x8086, 0x7010), "82371SB PIIX3 IDE [Natoma/Triton II]")
        << "trailing blanks are not part of the name";
    EXPECT_EQ(db.device(0x8086, 0x1041), std::nullopt) << "a device belongs to its vendor";
    // Differs from the next line's answer only in letter case: each device has its own line for
    // 1af4 1100, and the name must come from the one under the device asked for.
    EXPECT_EQ(db.subsystem(0x8086, 0x1237, 0x1af4, 0x1100), "Qemu virtual machine");
    EXPECT_EQ(db.subsystem(0x1af4, 0x1041, 0x1af4, 0x1100), "QEMU Virtual Machine");
    // No subsystem line stands under 1042. The pair 1af4:1042 equals the device's own IDs, so the
    // device's name answers; 1043 on the next check does not match and gives nothing.
    EXPECT_EQ(db.subsystem(0x1af4, 0x1042, 0x1af4, 0x1042), "Virtio 1.0 block device")
        << "a subsystem with the device's own IDs has the device's name";
    EXPECT_EQ(db.subsystem(0x1af4, 0x1042, 0x1af4, 0x1043), std::nullopt);
    EXPECT_EQ(db.baseClass(0x01), "Mass storage controller");
    EXPECT_EQ(db.subClass(0x01, 0x01), "IDE interface");
    EXPECT_EQ(db.progIf(0x01, 0x01, 0x80),
              "ISA Compatibility mode-only controller, supports bus mastering");
    // Class ff has a line of its own but no indented lines, so its name is found while a sub-class
    // of it is not.
    EXPECT_EQ(db.subClass(0xff, 0xff), std::nullopt);
    EXPECT_EQ(db.baseClass(0xff), "Unassigned class");
    EXPECT_EQ(db.vendor(0x1234), std::nullopt) << "a commented line is no entry";
    // Class 02 and its sub-class 00 are both in the text; only the third level is absent, and the
    // answer must not fall back to the name of an upper level.
    EXPECT_EQ(db.progIf(0x02, 0x00, 0x00), std::nullopt);
}

TEST(PciIdDatabase, LinesInNoKnownFormAreSkipped) {
    PciIdDatabase db;
    // A rejected line must not become the parent of what follows: 1111 comes after the refused
    // zzzz and belongs to nobody. The first abcd has no name and is dropped, the second counts and
    // loses its carriage return. The line with "12" is too short for a device, and "5678" lacks
    // the second ID of a subsystem.
    std::istringstream in(
        "zzzz  Not hexadecimal\n"
        "\t1111  a device without a vendor\n"
        "abcd\n"
        "abcd  A vendor\r\n"
        "\t12  too few digits\n"
        "\t1234  Device\n"
        "\t\t5678  one ID only\n"
        "\t\t\t\n"
        "C zz  Bad class\n"
        "\t00  a sub-class of no class\n");
    // Skipped lines do not make a read fail. The empty stream at the end of this test does, so the
    // two cases stay apart for the caller.
    ASSERT_TRUE(db.read(in));
    EXPECT_EQ(db.vendorCount(), 1u);
    EXPECT_EQ(db.vendor(0xabcd), "A vendor");
    EXPECT_EQ(db.device(0xabcd, 0x1234), "Device");
    // If "zz" were taken as the number 0, the "00" line after it would turn up here as sub-class 0
    // of class 0.
    EXPECT_EQ(db.subClass(0, 0), std::nullopt);
    PciIdDatabase empty;
    std::istringstream nothing("");
    EXPECT_FALSE(empty.read(nothing));
}

// Reads one text twice, whole and for a selection, and compares the two lookups field by field, so
// the selection may save work but never change an answer.
TEST(PciIdDatabase, ReadForSomeFunctionsKeepsTheirNamesAndNoOther) {
    // A vendor listed twice: the later lines name it and add to its devices, in both reads.
    const std::string text = std::string(kPciIds) +
                             "1af4  Red Hat, Inc. (again)\n"
                             "\t1041  Virtio network, renamed\n"
                             "\t1050  Virtio GPU\n";
    using Subsystem = std::optional<std::pair<std::uint16_t, std::uint16_t>>;
    // The last row's vendor is not in the text, yet its subsystem's vendor 8086 is, so one
    // function can mix found and unfound parts.
    const struct {
        std::uint16_t vendor, device;
        std::uint8_t base, sub, progIf;
        Subsystem subsystem;
    } functions[] = {
        {0x1af4, 0x1041, 0x02, 0x00, 0x00, Subsystem({0x1af4, 0x1100})},
        {0x8086, 0x7010, 0x01, 0x01, 0x80, Subsystem({0x1af4, 0x1100})},
        {0x1af4, 0x1050, 0x03, 0x00, 0x00, std::nullopt},  // a class the file does not know
        {0xabcd, 0x0001, 0xff, 0x00, 0x00, Subsystem({0x8086, 0x1237})},
    };
    PciIdDatabase all, some;
    // Must be filled before the read, because lines that no selected function needs are dropped as
    // they are read and cannot be looked up later.
    PciIdSelection selection;
    for (const auto& f : functions)
        selection.addFunction(f.vendor, f.device, f.base, f.sub, f.progIf, f.subsystem);
    std::istringstream a(text), b(text);
    ASSERT_TRUE(all.read(a));
    ASSERT_TRUE(some.read(b, &selection));
    for (const auto& f : functions) {
        const auto x = all.lookUp(f.vendor, f.device, f.base, f.sub, f.progIf, f.subsystem);
        const auto y = some.lookUp(f.vendor, f.device, f.base, f.sub, f.progIf, f.subsystem);
        EXPECT_EQ(y.vendor, x.vendor);
        EXPECT_EQ(y.device, x.device);
        EXPECT_EQ(y.subsystemVendor, x.subsystemVendor);
        EXPECT_EQ(y.subsystemDevice, x.subsystemDevice);
        EXPECT_EQ(y.baseClass, x.baseClass);
        EXPECT_EQ(y.subClass, x.subClass);
        EXPECT_EQ(y.progIf, x.progIf);
    }
    EXPECT_EQ(some.vendor(0x1af4), "Red Hat, Inc. (again)");
    EXPECT_EQ(some.device(0x1af4, 0x1041), "Virtio network, renamed");
    // The subsystem line stands under the first 1041 entry. The second 1041 line renames the
    // device but must not throw away the subsystems gathered before it.
    EXPECT_EQ(some.subsystem(0x1af4, 0x1041, 0x1af4, 0x1100), "QEMU Virtual Machine");
    EXPECT_EQ(some.progIf(0x01, 0x01, 0x80),
              "ISA Compatibility mode-only controller, supports bus mastering");
    // What no selected function names is not kept.
    EXPECT_EQ(some.device(0x1af4, 0x1042), std::nullopt);
    // Vendor 8086 is selected through device 7010, and 1237 is also named as a subsystem ID in the
    // last row, but neither makes 8086:1237 a selected device.
    EXPECT_EQ(some.device(0x8086, 0x1237), std::nullopt);
    EXPECT_EQ(some.subClass(0x01, 0x80), std::nullopt);
    // The vendor listed twice counts once, so 1af4 and 8086 make two. In the selected read abcd
    // adds nothing, since the text has no line for it.
    EXPECT_EQ(all.vendorCount(), 2u);
    EXPECT_EQ(some.vendorCount(), 2u);
    PciIdSelection onlyIntel;
    onlyIntel.addFunction(0x8086, 0x1237, 0x06, 0x00, 0x00, std::nullopt);
    PciIdDatabase intel;
    std::istringstream c(text);
    ASSERT_TRUE(intel.read(c, &onlyIntel));
    // Vendor 1af4 stands both before and after 8086 here, and neither of its blocks may be kept
    // for this selection.
    EXPECT_EQ(intel.vendorCount(), 1u);
    EXPECT_EQ(intel.device(0x8086, 0x1237), "440FX - 82441FX PMC [Natoma]");
}

// Takes std::getline as the reference and expects the block reader to give the same lines in the
// same order.
TEST(DatabaseLines, AsGetlineGivesThem) {
    // Lines around the edges of the reader's blocks, one longer than a block, no final '\n'.
    std::string text;
    // Line lengths run from 0 to 22 and start again, so line ends fall at shifting offsets. The
    // loop gives 98,944 characters and 9,000 line ends, 107,944 bytes in all.
    for (int i = 0; i < 9000; ++i)
        text += std::string(static_cast<std::size_t>(i % 23), 'x') + "\n";
    // After the long line come an empty line, a line holding just a carriage return, and "last"
    // without a line end. The carriage return must be passed on, as getline does; dropping it is
    // left to the databases' own parsing.
    text += std::string(200000, 'y') + "\n\n\r\nlast";
    std::vector<std::string> expected, got;
    std::istringstream a(text), b(text);
    for (std::string line; std::getline(a, line);) expected.push_back(line);
    EXPECT_TRUE(names::forEachLine(b, [&](std::string_view l) { got.emplace_back(l); }));
    EXPECT_EQ(got, expected);
    std::istringstream empty("");
    // An empty stream gives false and no call at all, whereas the single line end below gives true
    // and one empty line.
    EXPECT_FALSE(names::forEachLine(empty, [&](std::string_view) { ADD_FAILURE(); }));
    std::istringstream newline("\n");
    got.clear();
    EXPECT_TRUE(names::forEachLine(newline, [&](std::string_view l) { got.emplace_back(l); }));
    EXPECT_EQ(got, std::vector<std::string>{""});
}

// Lines passed over by their leading tabs, around the edges of the reader's blocks: what the
// reader is given is what a line-by-line reader that drops the same lines gives.
TEST(DatabaseLines, PassedOverLinesAreTheIndentedOnesOnly) {
    // The reader asks to pass over the lines after one that ends in 'a' (one tab) or 'b'
    // (two tabs).
    auto depthAfter = [](std::string_view l) -> unsigned {
        // Calling back() on an empty view is undefined, so an empty line is answered first; it
        // asks for nothing to be passed over.
        if (l.empty()) return 0;
        return l.back() == 'a' ? 1 : l.back() == 'b' ? 2 : 0;
    };
    // Mixes tab depths from none to three with endings that ask for passing over, including
    // indented lines that do so themselves. An indented line makes its request only when it is
    // given to the reader, not when it is passed over.
    const std::vector<std::string> shapes = {"a", "b",  "x",   "\tx", "\t\tx", "\t\t\tx",
                                             "",  "#a", "\ta", "\tb", "\t",    "\t\t"};
    std::string text;
    // The filler hides a shape's last character except where i % 29 is 0, so only there can a line
    // ask for passing over. For i = 203 the index is (1421 + 15) % 12 = 8, giving "\ta" and depth
    // 1. The lines for 204 to 206 use shapes 3, 10 and 5, which start with a tab, and are dropped;
    // 207 uses shape 0, "a", and is given again.
    for (int i = 0; i < 20000; ++i)
        text += shapes[static_cast<std::size_t>(i * 7 + i / 13) % shapes.size()] +
                std::string(static_cast<std::size_t>(i % 29), i % 2 ? 'y' : '\t') + "\n";
    // A passed-over line of 150,002 characters, so the skipping has to go on across a long stretch
    // without a line end and then find the "x" line.
    text += "b\n\t\t" + std::string(150000, 'z') + "\nx\n";
    // Four ways for the text to end: a passed-over line with no line end, a single tab where two
    // are asked for (so it is given), an empty line after "b" (given too), and a lone tab that is
    // passed over.
    for (const std::string& tail : {std::string("a\n\tlast"), std::string("b\n\t"),
                                    std::string("b\n\n"), std::string("a\n\t\n")}) {
        const std::string all = text + tail;
        std::vector<std::string> expected, got;
        std::istringstream a(all), b(all);
        unsigned depth = 0;
        for (std::string line; std::getline(a, line);) {
            // Dropping a line leaves depth as it was, so the last line given governs the whole run
            // of indented lines after it, until one with fewer tabs ends the run.
            if (depth && line.size() >= depth &&
                line.compare(0, depth, std::string(depth, '\t')) == 0)
                continue;
            expected.push_back(line);
            depth = depthAfter(line);
        }
        EXPECT_TRUE(names::forEachLinePassingOver(b, [&](std::string_view l) {
            got.emplace_back(l);
            return depthAfter(l);
        }));
        ASSERT_EQ(got.size(), expected.size()) << "tail " << tail;
        EXPECT_EQ(got, expected) << "tail " << tail;
        EXPECT_LT(got.size(), 20000u);  // lines were passed over
    }
}

// The system's own pci.ids, where there is one: a read for a selection of its devices names
// each of them as a read of every entry does.
// A vendor's devices are in ascending order: once past the last selected one, the rest of the
// vendor's lines are passed over unread. The last selected device keeps its subsystems; the
// next vendor is read again. (A file out of order shows it: a line after that point naming the
// selected device again is not seen, where a read of every entry takes it.)
TEST(PciIdDatabase, PastTheLastSelectedDeviceTheVendorsLinesArePassedOver) {
    // With 1041 as the highest device selected for 1af4, the 1050 line is the point where the rest
    // of the vendor is given up. The second 1041 line lies after it, while 1b36, having no tab,
    // starts a new vendor.
    const std::string text =
        "1af4  Red Hat, Inc.\n"
        "\t1000  Virtio network device\n"
        "\t1041  Virtio 1.0 network device\n"
        "\t\t1af4 1100  QEMU Virtual Machine\n"
        "\t1050  Virtio 1.0 GPU\n"
        "\t1041  Out of order\n"
        "1b36  Red Hat, Inc.\n"
        "\t0001  QEMU PCI-PCI bridge\n";
    PciIdSelection selection;
    selection.addFunction(0x1af4, 0x1041, 0x02, 0x00, 0x00, std::make_pair(0x1af4, 0x1100));
    selection.addFunction(0x1b36, 0x0001, 0x06, 0x04, 0x00, std::nullopt);
    PciIdDatabase some, all;
    std::istringstream a(text), b(text);
    ASSERT_TRUE(some.read(a, &selection));
    ASSERT_TRUE(all.read(b));
    EXPECT_EQ(some.device(0x1af4, 0x1041), "Virtio 1.0 network device");
    // In a whole read the later line for the same device replaces the earlier name, which is what
    // makes the skipped line visible in the comparison.
    EXPECT_EQ(all.device(0x1af4, 0x1041), "Out of order");
    EXPECT_EQ(some.subsystem(0x1af4, 0x1041, 0x1af4, 0x1100), "QEMU Virtual Machine");
    EXPECT_EQ(some.device(0x1b36, 0x0001), "QEMU PCI-PCI bridge");
    EXPECT_EQ(some.device(0x1af4, 0x1050), std::nullopt);
}

// Gathers IDs from the installed file with a plain scan that does not use the reader under test,
// then compares a whole read with three selected ones. The picks depend on the installed file, so
// no names are written down here.
TEST(PciIdDatabase, TheSystemDatabaseReadForASelectionNamesAsTheWholeOne) {
    const std::string path = "/usr/share/misc/pci.ids";
    std::ifstream probe(path, std::ios::binary);
    if (!probe) GTEST_SKIP() << "no " << path;
    std::vector<std::array<std::uint16_t, 4>> picked;  // vendor, device, subvendor, subdevice
    {
        std::uint16_t vendor = 0, device = 0;
        int n = 0;
        for (std::string line; std::getline(probe, line);) {
            unsigned a = 0, b = 0;
            // More than six characters means four digits, two blanks and at least one letter of a
            // name. The test for 'C' is needed because sscanf would read the C of a class line as
            // the hexadecimal number 12 and take it for a vendor.
            if (line.size() > 6 && line[0] != '\t' && line[0] != '#' && line[0] != 'C' &&
                std::sscanf(line.c_str(), "%4x", &a) == 1) {
                vendor = static_cast<std::uint16_t>(a);
            } else if (line.size() > 6 && line[0] == '\t' && line[1] != '\t' &&
                       std::sscanf(line.c_str() + 1, "%4x", &a) == 1) {
                device = static_cast<std::uint16_t>(a);
                // The count n is shared with the subsystem branch. A device is picked where it
                // reaches a multiple of 97, with its own IDs as the subsystem pair, which is the
                // case answered by the device's own name.
                if (++n % 97 == 0) picked.push_back({vendor, device, vendor, device});
            } else if (line.size() > 12 && line[0] == '\t' && line[1] == '\t' &&
                       std::sscanf(line.c_str() + 2, "%4x %4x", &a, &b) == 2 && ++n % 89 == 0) {
                // Uses the vendor and device remembered from the lines above, since a subsystem
                // line holds only its own pair. The increment stands last in the condition, so n
                // grows only for lines that parsed.
                picked.push_back(
                    {vendor, device, static_cast<std::uint16_t>(a), static_cast<std::uint16_t>(b)});
            }
        }
    }
    // With too few picks the comparisons below would pass while proving little, so a sparse or
    // oddly formed file stops the test here.
    ASSERT_GT(picked.size(), 50u);
    // Every pick, the picks of the vendors from 8000 up (a read that starts past half of the
    // file), and one of those alone.
    std::vector<std::array<std::uint16_t, 4>> high;
    // The subsystem's vendor is looked up by name as well, so it must also be 8000 or above; a
    // lower one would need lines from earlier in the file.
    for (const auto& f : picked)
        if (f[0] >= 0x8000 && f[2] >= 0x8000) high.push_back(f);
    ASSERT_GT(high.size(), 5u);
    std::vector<std::array<std::uint16_t, 4>> last = {high.front()};
    PciIdDatabase all;
    std::ifstream a(path, std::ios::binary);
    ASSERT_TRUE(all.read(a));
    for (const auto* chosen : {&picked, &high, &last}) {
        PciIdSelection selection;
        // Class 02, sub-class 00 and interface 00 are the same for each pick, as the vendor part
        // of the file is what varies here.
        for (const auto& f : *chosen)
            selection.addFunction(f[0], f[1], 0x02, 0x00, 0x00, std::make_pair(f[2], f[3]));
        PciIdDatabase some;
        std::ifstream b(path, std::ios::binary);
        ASSERT_TRUE(some.read(b, &selection));
        std::size_t named = 0;
        for (const auto& f : *chosen) {
            const auto x = all.lookUp(f[0], f[1], 0x02, 0x00, 0x00, std::make_pair(f[2], f[3]));
            const auto y = some.lookUp(f[0], f[1], 0x02, 0x00, 0x00, std::make_pair(f[2], f[3]));
            EXPECT_EQ(y.vendor, x.vendor);
            EXPECT_EQ(y.device, x.device) << std::hex << f[0] << ":" << f[1];
            EXPECT_EQ(y.subsystemVendor, x.subsystemVendor);
            EXPECT_EQ(y.subsystemDevice, x.subsystemDevice) << std::hex << f[0] << ":" << f[1];
            EXPECT_EQ(y.baseClass, x.baseClass);
            if (x.device) ++named;
        }
        // Two missing names compare equal, so the checks above could pass on nothing. More than
        // half of the picks must have a device name in the whole read.
        EXPECT_GT(named, chosen->size() / 2);
    }
}

// A read for a selection starts at a vendor line below the lowest vendor selected, found by
// halving the file: a built database of 3,000 vendors, some with hundreds of indented lines
// that the halving lands in, names every selection as a read of the whole file does. (Out of
// order at the file's start, a vendor's early entry shows where the read began: only the
// whole read sees it.)
TEST(PciIdDatabase, ASelectionReadStartsBelowItsLowestVendor) {
    std::string text = "# comments first\n#\n\n0bb7  Vendor 0bb7, early\n\t0099  Early device\n";
    // Vendors run in ascending order from 0010 to 0bc7, which the search by halving relies on; the
    // early 0bb7 entry before them is the one exception.
    for (unsigned v = 0x10; v < 0x10 + 3000; ++v) {
        char line[64];
        std::snprintf(line, sizeof line, "%04x  Vendor %04x\n", v, v);
        text += line;
        // Each multiple of 97 gets 400 devices with a subsystem line apiece, so 800 indented lines
        // in a row. Vendor 0061 is 97, and its last device is 400, or 0190, the one selected
        // below.
        const unsigned devices = v % 97 == 0 ? 400 : 2;
        for (unsigned d = 1; d <= devices; ++d) {
            std::snprintf(line, sizeof line, "\t%04x  Device %04x of %04x\n", d, d, v);
            text += line;
            std::snprintf(line, sizeof line, "\t\t%04x %04x  Subsystem of %04x:%04x\n", v, d, v, d);
            text += line;
        }
    }
    text += "C 02  Network controller\n\t00  Ethernet controller\nC 03  Display controller\n";
    ASSERT_GT(text.size(), 400000u);
    PciIdDatabase all;
    std::istringstream whole(text);
    ASSERT_TRUE(all.read(whole));
    // The third and fourth lists mix vendors, and the lowest must decide where the read starts.
    // Vendor 0005 lies below all the others and is not in the text, so the search has to cope with
    // a lowest ID that it cannot find.
    const std::vector<std::vector<std::pair<unsigned, unsigned>>> selections = {
        {{0x0010, 0x0001}},                    // the first vendor
        {{0x0bb7, 0x0002}},                    // the last
        {{0x0061, 0x0190}, {0x0a00, 0x0002}},  // a long vendor's last device, and a later one
        {{0x0800, 0x0001}, {0x0800, 0x0002}, {0x0801, 0x0001}, {0x0005, 0x0001}},  // one absent
    };
    for (const auto& chosen : selections) {
        PciIdSelection selection;
        for (const auto& [v, d] : chosen)
            selection.addFunction(
                static_cast<std::uint16_t>(v), static_cast<std::uint16_t>(d), 0x02, 0x00, 0x00,
                std::make_pair(static_cast<std::uint16_t>(v), static_cast<std::uint16_t>(d)));
        PciIdDatabase some;
        std::istringstream in(text);
        ASSERT_TRUE(some.read(in, &selection));
        for (const auto& [v, d] : chosen) {
            const auto ids =
                std::make_pair(static_cast<std::uint16_t>(v), static_cast<std::uint16_t>(d));
            const auto x = all.lookUp(ids.first, ids.second, 0x02, 0x00, 0x00, ids);
            const auto y = some.lookUp(ids.first, ids.second, 0x02, 0x00, 0x00, ids);
            EXPECT_EQ(y.vendor, x.vendor) << std::hex << v << ":" << d;
            EXPECT_EQ(y.device, x.device) << std::hex << v << ":" << d;
            EXPECT_EQ(y.subsystemDevice, x.subsystemDevice) << std::hex << v << ":" << d;
            // The class lines come after the last vendor, so this fails if a read for a low vendor
            // stops once its vendors are done.
            EXPECT_EQ(y.subClass, "Ethernet controller");
            // Vendor 0005 is the one chosen ID below 0010. Checking the whole read as well shows
            // that the equal answers above are not just two missing names.
            EXPECT_EQ(x.vendor.has_value(), v >= 0x10) << std::hex << v;
        }
    }
    // Vendor 0bb7 is 2999, which leaves 89 when divided by 97, so its entry in the ordered part
    // has only the devices 0001 and 0002. Device 0099 can therefore come from the early entry
    // alone.
    PciIdSelection late;
    late.addFunction(0x0bb7, 0x0099, 0x02, 0x00, 0x00, std::nullopt);
    PciIdDatabase some;
    std::istringstream in(text);
    ASSERT_TRUE(some.read(in, &late));
    EXPECT_EQ(all.device(0x0bb7, 0x0099), "Early device");
    EXPECT_EQ(some.device(0x0bb7, 0x0099), std::nullopt);
    // The vendor's name comes from the ordered entry, without the ", early" of the first one, so
    // the selected read did reach the vendor and missed only the early lines.
    EXPECT_EQ(some.vendor(0x0bb7), "Vendor 0bb7");
}

TEST(PnpIdDatabase, ManufacturersByTheirCode) {
    PnpIdDatabase db;
    // Codes have exactly three letters, so XY and ABCD are dropped along with the comment, which
    // leaves three entries. The carriage return after Adaptec and the blanks after Novell must not
    // end up in the names.
    std::istringstream in(
        "CPQ\tCompaq Computer Company\nADP\tAdaptec\r\n# x\nXY\tshort\n"
        "ABCD\tlong\nNVL\tNovell  \n");
    ASSERT_TRUE(db.read(in));
    EXPECT_EQ(db.size(), 3u);
    EXPECT_EQ(db.manufacturer("CPQ"), "Compaq Computer Company");
    EXPECT_EQ(db.manufacturer("adp"), "Adaptec");
    EXPECT_EQ(db.manufacturer("NVL"), "Novell");
    EXPECT_EQ(db.manufacturer("XYZ"), std::nullopt);

    // Read for some codes, in any case: those alone, the first line of a code naming it.
    PnpIdDatabase some;
    std::istringstream again("CPQ\tCompaq Computer Company\nADP\tAdaptec\ncpq\tLater\n");
    // One code is in lower case and one is not in the text. The later "cpq" line matches CPQ too
    // but does not replace its name, the opposite of pci.ids, where a later line wins.
    const std::set<std::string> codes = {"cpq", "ZZZ"};
    ASSERT_TRUE(some.read(again, &codes));
    EXPECT_EQ(some.size(), 1u);
    EXPECT_EQ(some.manufacturer("CPQ"), "Compaq Computer Company");
    EXPECT_EQ(some.manufacturer("ADP"), std::nullopt);
}

TEST(SubsystemIds, WhereLspciFindsThem) {
    // A header of type 0 holds the subsystem's vendor at 2C and its device at 2E, low byte first:
    // f4 1a reads as 1af4 and 00 11 as 1100.
    std::vector<std::uint8_t> normal(64, 0);
    normal[0x2C] = 0xf4;
    normal[0x2D] = 0x1a;
    normal[0x2E] = 0x00;
    normal[0x2F] = 0x11;
    EXPECT_EQ(names::subsystemIds(normal),
              std::make_pair(std::uint16_t{0x1af4}, std::uint16_t{0x1100}));
    std::vector<std::uint8_t> none(64, 0);
    EXPECT_EQ(names::subsystemIds(none), std::nullopt) << "vendor 0: none";
    std::vector<std::uint8_t> bridge(256, 0);
    // Bit 7 marks a device of several functions and the low bits give header type 1, a bridge. The
    // type must be taken without bit 7, or 81 would match no known header.
    bridge[0x0E] = 0x81;
    bridge[0x06] = 0x10;  // capability list
    // Without this status bit the pointer at 34 has no meaning. The walk then goes from 34 to 40,
    // finds capability 01 with next pointer 50, and at 50 finds 0D, whose vendor is at 54 and
    // device at 56: 86 80 gives 8086, 34 12 gives 1234.
    bridge[0x34] = 0x40;
    bridge[0x40] = 0x01;  // power management, then the subsystem capability
    bridge[0x41] = 0x50;
    bridge[0x50] = 0x0D;
    bridge[0x54] = 0x86;
    bridge[0x55] = 0x80;
    bridge[0x56] = 0x34;
    bridge[0x57] = 0x12;
    EXPECT_EQ(names::subsystemIds(bridge),
              std::make_pair(std::uint16_t{0x8086}, std::uint16_t{0x1234}));
    // The pointer at 34 is still within the 64 bytes, but it leads to 40, the first byte past
    // them. The walk must check each offset against the size, as a user without rights may get
    // only the header.
    bridge.resize(64);
    EXPECT_EQ(names::subsystemIds(bridge), std::nullopt) << "the capability lies past the bytes";
    std::vector<std::uint8_t> loop(256, 0);
    loop[0x0E] = 1;
    loop[0x06] = 0x10;
    loop[0x34] = 0x40;
    loop[0x40] = 0x01;
    // The walk needs a limit on its steps or a memory of visited offsets; without one this chain
    // would never end and the test would hang.
    loop[0x41] = 0x40;  // points at itself
    EXPECT_EQ(names::subsystemIds(loop), std::nullopt);
}

// Takes a decoded packet through the whole path: functions are matched with configuration space,
// named, written back into the JSON and printed, and then the same is tried with no database and
// no driver.
TEST(InventoryNames, FunctionsPairedWithTheDriversAnswersAndNamed) {
    testsupport::ScratchDir dir;
    testsupport::writeFile(dir.file("pci.ids"), kPciIds);
    testsupport::writeFile(dir.file("pnp.ids"), "CPQ\tCompaq Computer Company\n");
    names::DatabaseFiles files;
    // The first place does not exist, so the second must be used, and a file found there leaves no
    // note about the missing one.
    files.pciPlaces = {dir.file("missing.ids"), dir.file("pci.ids")};
    files.pnpIds = dir.file("pnp.ids");
    // Device 1 has functions 0 and 2; the packet lists both under device number 1.
    nlohmann::json pci = {{"buses",
                           {{{"busNumber", 0},
                             {"functions",
                              {{{"row", 0},
                                {"deviceNumber", 1},
                                {"vendorId", 0x8086},
                                {"deviceId", 0x1237},
                                {"baseClass", 6},
                                {"subClass", 0},
                                {"progIf", 0}},
                               {{"row", 1},
                                {"deviceNumber", 1},
                                {"vendorId", 0x8086},
                                {"deviceId", 0x7010},
                                {"baseClass", 1},
                                {"subClass", 1},
                                {"progIf", 0x80}}}}}}}};
    // Only CPQ is in the small pnp.ids above. ZZZ checks that an unknown code gets no entry rather
    // than an empty name.
    nlohmann::json eisa = {
        {"slots",
         {{{"row", 1}, {"slot", 0}, {"productId", "CPQ0591"}, {"manufacturerCode", "CPQ"}},
          {{"row", 2}, {"slot", 1}, {"productId", "ZZZ0001"}, {"manufacturerCode", "ZZZ"}}}}};
    // Stands in for the driver: it answers for functions 0 and 2 of device 1 on bus 0 and gives
    // empty bytes elsewhere. The gap at function 1 means the pairing may not stop at the first
    // function that is absent.
    auto config = [](std::uint32_t bus, std::uint32_t device, std::uint32_t fn) {
        std::vector<std::uint8_t> c;
        if (bus != 0 || device != 1 || (fn != 0 && fn != 2))
            return names::answerFromConfiguration(c);
        c.assign(64, 0);
        c[0] = 0x86;
        c[1] = 0x80;
        // The vendor and device IDs are low byte first, so 37 12 is 1237 and 10 70 is 7010. These
        // IDs tie a packet row to its function number, which the packet itself does not hold.
        c[2] = fn == 0 ? 0x37 : 0x10;
        c[3] = fn == 0 ? 0x12 : 0x70;
        c[0x2C] = 0xf4;
        c[0x2D] = 0x1a;
        c[0x2E] = 0x00;
        c[0x2F] = 0x11;
        return names::answerFromConfiguration(c);
    };
    names::InventoryNames n = names::nameInventory(files, &pci, &eisa, config);
    EXPECT_TRUE(n.notes.empty());
    EXPECT_EQ(n.pciDatabase, dir.file("pci.ids"));
    ASSERT_EQ(n.pci.size(), 2u);
    EXPECT_EQ(n.pci[0].function, 0);
    EXPECT_EQ(n.pci[1].function, 2);
    EXPECT_EQ(n.pci[0].names.subsystemDevice, "Qemu virtual machine");
    EXPECT_EQ(n.pci[1].names.progIf,
              "ISA Compatibility mode-only controller, supports bus mastering");
    EXPECT_EQ(n.eisa.size(), 1u);
    // The key is the row, 1, and not the slot, which is 0 for this card.
    EXPECT_EQ(n.eisa[1], "Compaq Computer Company");

    // Changes the packet's JSON in place from the names found above, so it must come before the
    // checks on f and the printing.
    names::addPciNames(pci, n);
    const auto& f = pci["buses"][0]["functions"][1];
    EXPECT_EQ(f["function"], 2);
    EXPECT_EQ(f["names"]["vendor"], "Intel Corporation");
    EXPECT_EQ(f["names"]["subClass"], "IDE interface");
    EXPECT_EQ(f["subsystemVendorId"], 0x1af4);
    std::ostringstream text;
    names::printPciNames(pci, n, text);
    // The address reads bus 00, device 01, function 2; the last digit is the number found through
    // the configuration bytes.
    EXPECT_NE(text.str().find("    00:01.2 IDE interface: Intel Corporation 82371SB PIIX3 IDE "
                              "[Natoma/Triton II] (ISA Compatibility"),
              std::string::npos)
        << text.str();
    // The subsystem's vendor 1af4 has a name, but the text has no subsystem line under 7010, so
    // the ID 1100 is printed in place of one. The line under 1237 must not be borrowed.
    EXPECT_NE(text.str().find("subsystem: Red Hat, Inc. Device 1100"), std::string::npos)
        << "a subsystem the file does not name: " << text.str();

    // Without databases the names are left out, and said so once each.
    names::DatabaseFiles nowhere;
    nowhere.pciPlaces = {dir.file("a/pci.ids"), dir.file("b/pci.ids")};
    // Passing nullptr for the configuration source leaves the function numbers unknown, but the
    // rows are still listed, so the result keeps its place for each function of the packet.
    names::InventoryNames none = names::nameInventory(nowhere, &pci, &eisa, nullptr);
    ASSERT_EQ(none.notes.size(), 2u);
    EXPECT_EQ(none.notes[0], "no PCI database (pci.ids) in " + dir.file("a/pci.ids") + " or " +
                                 dir.file("b/pci.ids") +
                                 ": PCI names are left out (--pci-ids FILE names one)");
    // Searching backwards from position 0 matches only at the start of the note, so the rest of
    // its wording is left open.
    EXPECT_EQ(none.notes[1].rfind("no PNP database (pnp.ids) on this system", 0), 0u)
        << none.notes[1];
    EXPECT_EQ(none.pci[1].function, std::nullopt) << "no driver to ask";
    EXPECT_EQ(none.pci[1].names.vendor, std::nullopt);
}

// Without --pci-ids the host names functions and subsystems from the system's pci.ids on
// Linux, and on Windows from the copy the build (and the archive) puts beside it: a
// recorded machine's report names its parts the same on both.
TEST(InventoryNames, TheHostFindsItsDatabasesOnEitherSystem) {
    testsupport::ScratchDir dir(false);
    testsupport::RegistrySetup registry;
    ASSERT_TRUE(registry.setValue(dir.path())) << registry.error();
    // A recorded machine is used so that the devices in the report do not depend on the computer
    // that runs the test.
    const std::string recording = testsupport::joinPath(
        testsupport::joinPath(testsupport::joinPath(testsupport::sourceDir(), "examples"),
                              "cfgmgr"),
        "pcie-links.cfgmgr");
    auto r = hosttest::runHost({"--data-dir", dir.path(), "--cfgmgr", recording}, dir.path());
    ASSERT_EQ(r.exitCode, 0) << r.err;
#if defined(_WIN32)
    const std::string beside =
        "named from " + testsupport::joinPath(testsupport::binDir(), "pci.ids");
    EXPECT_NE(r.out.find(beside), std::string::npos) << r.out;
#endif
    // Each expected line joins names from the database with the numeric IDs in brackets, so it
    // fails both for a database that was not found and for a function decoded wrongly.
    for (const char* line :
         {"01:00.0 VGA compatible controller [0300]: NVIDIA Corporation GP106 [GeForce GTX "
          "1060 6GB] [10de:1c03]",
          "02:00.0 Non-Volatile memory controller [0108]: Samsung Electronics Co Ltd NVMe SSD "
          "Controller SM981/PM981/PM983 [144d:a808]"})
        EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
}
