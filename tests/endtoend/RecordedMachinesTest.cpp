// Machines recorded with the tools support engineers already run: `lspci -x` texts answer
// for PCI (--pci-dump) and `dmidecode --dump-bin` files for the slot table (--smbios). A
// recorded machine gives the same packets and DMI rows as the machine itself.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "providers/kovsys32/LiveSystemInformation.h"
#include "tests/host/HostProcess.h"
#include "tests/host/InventorySchema.h"
#include "tests/support/SmbiosDumpBuilder.h"
#include "tests/support/TestEnvironment.h"

using testsupport::joinPath;
using testsupport::ScopedEnv;
using testsupport::ScratchDir;

namespace {

// packets has no entry for a gatherer that saved no file, and rows stays empty when the bag dump
// does not parse, so count() tells a missing answer from an empty one. result belongs to the plain
// run alone.
struct Inventory {
    hosttest::HostResult result;
    std::map<std::string, std::string> packets;  // gatherer name -> the saved buffer
    std::map<int, nlohmann::json> rows;          // DMI group -> its rows
    nlohmann::json json;                         // the same run with --json
};

// One plain run in a folder of its own under `dir`, its buffers saved and its bag read back,
// then the same run with --json.
Inventory inventory(const ScratchDir& dir, const std::string& name, std::vector<std::string> args) {
    Inventory inv;
    const std::string run = dir.file(name);
    const std::string saved = joinPath(run, "packets");
    // Emptied at the start of each call, so nothing an earlier inventory left in this file carries
    // over. The variable set next holds until the function returns and so covers all three host
    // runs.
    testsupport::writeFile(dir.file("registry.reg"), "");
    ScopedEnv registry{"DOVOZIR_REGISTRY", dir.file("registry.reg")};
    std::system(("mkdir -p '" + run + "'").c_str());
    // args is a by-value copy, so the caller's list is not changed. --save-packets and its folder
    // have to stay the last two entries, because the resize further down cuts exactly two off the
    // end.
    args.insert(args.end(), {"--data-dir", run, "--save-packets", saved});
    inv.result = hosttest::runHost(args, run);
    for (const char* g : {"PCIInfo", "DetailedLayoutInfo", "EISAInfo", "AdapterData"}) {
        std::string file = joinPath(saved, std::string(g) + ".bin");
        if (testsupport::fileExists(file)) inv.packets[g] = testsupport::readFile(file);
    }
    // The bag is read before the second run, which is given the same data folder. Read later, the
    // rows could come from the --json run instead of the run whose packets were saved.
    auto dump = hosttest::runHost({"bag", "dump", "--json", joinPath(run, "KOVRDMI.BAG")}, run);
    auto doc = nlohmann::json::parse(dump.out, nullptr, false);
    if (!doc.is_discarded() && doc.contains("groups"))
        for (const auto& g : doc["groups"]) inv.rows[g["id"].get<int>()] = g["rows"];
    args.resize(args.size() - 2);  // without --save-packets
    args.push_back("--json");
    auto json = hosttest::runHost(args, run);
    // Output that is not JSON gives a discarded value here instead of an exception; the first
    // lookup by key in a test then throws and fails that test.
    inv.json = nlohmann::json::parse(json.out, nullptr, false);
    return inv;
}

// False when the shell cannot find lspci, when lspci exits with an error and when it lists
// nothing. options stays unquoted so that the shell can split it into separate arguments.
bool lspci(const std::string& options, const std::string& file) {
    return std::system(("lspci " + options + " > '" + file + "' 2>/dev/null").c_str()) == 0 &&
           !testsupport::readFile(file).empty();
}

// Two lower-case digits a byte, high half first and no separators: the bytes 0x0A 0xF3 give
// "0af3".
std::string hex(const std::vector<std::uint8_t>& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (std::uint8_t b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

}  // namespace

// The expected values depend on the computer running the test, so they come from a live run and
// not from constants. Three texts of that computer are then held against it: -x, the longer -xxx,
// and a copy of -x with domains written in.
TEST(RecordedMachines, AnLspciDumpOfThisMachineGivesTheLiveRunsPacketAndRows) {
    ScratchDir dir;
    if (!lspci("-x", dir.file("x.txt")))
        GTEST_SKIP() << "lspci is not installed (Debian package pciutils) or lists nothing";
    ASSERT_TRUE(lspci("-xxx", dir.file("xxx.txt")));
    // Domain 0 written out, and functions of other domains at addresses this machine uses:
    // all of them must be left out of the packet and the rows, and listed beyond the format.
    std::string domains;
    {
        std::string text = testsupport::readFile(dir.file("x.txt"));
        std::size_t at = 0;
        while (at < text.size()) {
            std::size_t end = text.find('\n', at);
            if (end == std::string::npos) end = text.size();
            std::string line = text.substr(at, end - at);
            // A function line such as "00:1f.3 Audio" has ':' at index 2 and '.' at index 5, while
            // a byte row such as "10: 00 00" has a digit at index 5. A line that already starts
            // with a domain, "0000:00:1f.3", has a digit at index 2 and is not prefixed twice. The
            // size test comes first so that short and blank lines are not indexed past their end.
            bool functionLine = line.size() > 7 && line[2] == ':' && line[5] == '.';
            domains += (functionLine ? "0000:" : "") + line + "\n";
            at = end + 1;
        }
        // Both functions carry a full 64-byte header, so it is their domain that must keep them
        // out. 10000 takes five digits, which also covers an address longer than the four-digit
        // form. These are the 2 added to functionsSeen below.
        for (const char* domain : {"0001", "10000"})
            domains += std::string(domain) +
                       ":00:00.0 Ethernet controller: Example Corp Device 0001\n"
                       "00: de 10 01 00 06 00 10 00 a1 00 00 02 00 00 00 00\n"
                       "10: 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00\n"
                       "20: 00 00 00 00 00 00 00 00 00 00 00 00 de 10 01 00\n"
                       "30: 00 00 00 00 00 00 00 00 00 00 00 00 0b 01 00 00\n\n";
        testsupport::writeFile(dir.file("domains.txt"), domains);
    }
    Inventory live = inventory(dir, "live", {});
    ASSERT_EQ(live.result.exitCode, 0) << live.result.err;
    // Asserted before the loop, because operator[] gives an empty value for a missing entry: with
    // nothing on either side the comparisons would pass without comparing anything.
    ASSERT_TRUE(live.packets.count("PCIInfo"));
    ASSERT_TRUE(live.rows.count(36));
    for (const char* dump : {"x.txt", "xxx.txt", "domains.txt"}) {
        SCOPED_TRACE(dump);
        Inventory recorded =
            inventory(dir, std::string("run-") + dump, {"--pci-dump", dir.file(dump)});
        ASSERT_EQ(recorded.result.exitCode, 0) << recorded.result.err;
        EXPECT_EQ(recorded.result.err, "");
        EXPECT_NE(recorded.result.out.find("PCI dump: " + dir.file(dump) + " (KOV_PCI_DUMP)"),
                  std::string::npos);
        EXPECT_EQ(recorded.packets["PCIInfo"], live.packets["PCIInfo"]);
        EXPECT_EQ(recorded.rows[36], live.rows[36]);
        EXPECT_EQ(recorded.json.value("pciDump", std::string()), dir.file(dump));
        EXPECT_EQ(recorded.json["pciSource"]["kind"], "pci-dump");
        EXPECT_EQ(recorded.json["pciSource"]["file"], dir.file(dump));
        // The functions beyond the packet are looked for in the dump, not on this machine.
        EXPECT_EQ(recorded.json["beyondFormat"]["source"], "the PCI dump " + dir.file(dump));
        const bool otherDomains = std::string(dump) == "domains.txt";
        // functionsSeen also counts functions that are in the packet, so the live figure is the
        // base: if the live run sees 20, x.txt and xxx.txt must give 20 and domains.txt 22.
        EXPECT_EQ(recorded.json["beyondFormat"]["functionsSeen"].get<int>(),
                  live.json["beyondFormat"]["functionsSeen"].get<int>() + (otherDomains ? 2 : 0));
        // Entries in domain 0 vary with the computer and are left out. Comparing whole maps then
        // demands exactly the two added functions with their reasons, and no entry at all for the
        // other two dumps.
        std::map<std::string, std::string> outsideDomainZero;
        for (const auto& f : recorded.json["beyondFormat"]["functions"])
            if (f["domain"] != 0) outsideDomainZero[f["address"]] = f["reason"];
        EXPECT_EQ(outsideDomainZero,
                  (otherDomains
                       ? std::map<std::string, std::string>{{"0001:00:00.0",
                                                             "domain 0001 is beyond domain 0000"},
                                                            {"10000:00:00.0",
                                                             "domain 10000 is beyond domain 0000"}}
                       : std::map<std::string, std::string>{}));
        EXPECT_INVENTORY_SCHEMA(recorded.json.dump(), dir.path());
    }
}

// One table takes two routes: as a dump file through --smbios, and as the live source's answer
// written into a machine file. Both runs read the same pci.txt, so a difference can come from the
// slot source alone.
TEST(RecordedMachines, AnSmbiosDumpGivesTheSlotsTheSameTableGivesTheLiveSource) {
    // The sixth number of a slot packs its place as device * 8 + function: 0x08 is device 1, 0x60
    // is device 12 and 0x68 is device 13, all function 0.
    testsupport::SmbiosTable table;
    table.add(0, {1, 2, 0, 0xF0, 3, 2, 0x80, 0, 0, 0, 0, 0, 0, 0}, {"Maker", "1.0", "01/01/1999"})
        .slot(0xAA, 0x0D, 1, 0, 2, 0x08, 4)  // PCIe x16 at bus 2 device 1, in use
        .slot(0x06, 0x05, 2, 0, 0, 0x60, 4)  // PCI at bus 0 device 12, in use
        .slot(0x06, 0x05, 3, 0, 0, 0x68)     // PCI at bus 0 device 13, empty
        .slot(0x05, 0x05, 6)                 // EISA
        .end();
    // lspci writes device numbers in hexadecimal, so 00:0c.0 below is device 12, the function of
    // slot 2. Bus 2, where slot 1 points, has no function listed either.
    ScratchDir dir;
    // What the machine's PCI holds: a function in slot 2, none in slot 3.
    testsupport::writeFile(dir.file("pci.txt"),
                           "00:00.0 Host bridge: Example\n"
                           "00: 86 80 37 12 06 00 00 00 02 00 00 06 00 00 00 00\n\n"
                           "00:0c.0 Ethernet controller: Example\n"
                           "00: 86 80 0e 10 07 00 00 02 02 00 00 02 00 40 00 00\n"
                           "10: 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00\n"
                           "20: 00 00 00 00 00 00 00 00 00 00 00 00 86 80 1e 00\n"
                           "30: 00 00 00 00 00 00 00 00 00 00 00 00 0b 01 ff 00\n");
    for (auto kind : {testsupport::EntryPoint::Smbios2, testsupport::EntryPoint::Smbios3}) {
        SCOPED_TRACE(static_cast<int>(kind));
        auto file = testsupport::smbiosDumpFile(table, kind);
        testsupport::writeFile(dir.file("dmi.bin"), std::string(file.begin(), file.end()));
        // The real tool reads the file as a dump of its own.
        if (std::system("dmidecode --version >/dev/null 2>&1") == 0) {
            // A computer without dmidecode skips this block and still makes the comparisons below.
            // -t 9 limits the listing to System Slots.
            std::string command = "dmidecode --from-dump " + dir.file("dmi.bin") + " -t 9 > " +
                                  dir.file("dmidecode.txt") + " 2>&1";
            EXPECT_EQ(std::system(command.c_str()), 0);
            std::string out = testsupport::readFile(dir.file("dmidecode.txt"));
            for (const char* slot : {"SLOT1", "SLOT2", "SLOT3", "SLOT6"})
                EXPECT_NE(out.find(std::string("Designation: ") + slot), std::string::npos) << out;
        }
        // The live source's answer for the same table, as a machine file gives it.
        machine::SystemInformation live = systemInformationFromSmbios(table.bytes);
        // Both answers are dereferenced while the machine file is built, so the test has to stop
        // here if the table gave none.
        ASSERT_TRUE(live.physicalSlots && live.systemConfiguration);
        testsupport::writeFile(
            dir.file("live.json"),
            nlohmann::json{{"systemInformation",
                            {{"physicalSlots", {{"raw", hex(*live.physicalSlots)}}},
                             {"systemConfiguration", {{"raw", hex(*live.systemConfiguration)}}}}}}
                .dump());
        // A folder prefix for each entry point, so that packets saved in the first round cannot be
        // read as those of the second.
        const std::string name = kind == testsupport::EntryPoint::Smbios2 ? "sm" : "sm3";
        Inventory fromLive =
            inventory(dir, name + "-live",
                      {"--machine", dir.file("live.json"), "--pci-dump", dir.file("pci.txt")});
        Inventory fromDump =
            inventory(dir, name + "-dump",
                      {"--smbios", dir.file("dmi.bin"), "--pci-dump", dir.file("pci.txt")});
        ASSERT_EQ(fromLive.result.exitCode, 0) << fromLive.result.err;
        ASSERT_EQ(fromDump.result.exitCode, 0) << fromDump.result.err;
        EXPECT_EQ(fromDump.result.err, "");
        // Checking one side is enough: had the live run saved no layout, its lookup would give an
        // empty string, which does not equal a filled buffer.
        ASSERT_TRUE(fromDump.packets.count("DetailedLayoutInfo"));
        EXPECT_EQ(fromDump.packets["DetailedLayoutInfo"], fromLive.packets["DetailedLayoutInfo"]);
        ASSERT_EQ(fromDump.rows[19].size(), 4u);
        EXPECT_EQ(fromDump.rows[7], fromLive.rows[7]);
        EXPECT_EQ(fromDump.rows[19], fromLive.rows[19]);
        EXPECT_EQ(fromDump.json["overview"]["slots"][1]["usageName"], "occupied")
            << fromDump.json["overview"].dump();
        EXPECT_EQ(fromDump.json.value("smbiosDump", std::string()), dir.file("dmi.bin"));
        EXPECT_INVENTORY_SCHEMA(fromDump.json.dump(), dir.path());
    }
}

// The exact error text fixes the order of the messages as well as their wording. A bad dump does
// not stop the host from checking the next one, so one run reports all three files.
TEST(RecordedMachines, ABadDumpIsNamedOnOneLineAndNothingRuns) {
    ScratchDir dir;
    testsupport::writeFile(dir.file("pci.txt"), "00:00.0 Host bridge\n00: 86 80 3 12\n");
    // The text is 16 characters long: its start is recognised as an entry point, but that entry
    // point needs 24 bytes.
    testsupport::writeFile(dir.file("dmi.bin"), "_SM3_ not really");
    testsupport::writeFile(dir.file("good.txt"),
                           "00:00.0 Host bridge\n"
                           "00: 86 80 37 12 06 00 00 00 02 00 00 06 00 00 00 00\n");
    testsupport::writeFile(dir.file("pci.cfgmgr"),
                           "dovozir configuration-manager recording 1\n"
                           "[PCI\\VEN_8086&DEV_7020\\0]\nBusNumber=zero\n");
    auto both =
        hosttest::runHost({"--data-dir", dir.path(), "--pci-dump", dir.file("pci.txt"), "--smbios",
                           dir.file("dmi.bin"), "--cfgmgr", dir.file("pci.cfgmgr")},
                          dir.path());
    EXPECT_EQ(both.exitCode, 1);
    EXPECT_EQ(both.out, "") << "nothing ran";
    EXPECT_EQ(both.err, "dovozir-host: PCI dump " + dir.file("pci.txt") +
                            ": line 2: \"3\" is not a byte of two hexadecimal digits\n"
                            "dovozir-host: SMBIOS dump " +
                            dir.file("dmi.bin") +
                            ": offset 0x0: the \"_SM3_\" entry point is cut short (16 bytes, "
                            "24 needed)\n"
                            "dovozir-host: configuration-manager recording " +
                            dir.file("pci.cfgmgr") + ": line 3: not a 32-bit number: zero\n");
    EXPECT_FALSE(testsupport::fileExists(dir.file("KOVRDMI.BAG")));
    // A good dump beside a bad one does not let the run go on, and the good one must not be named
    // among the errors.
    auto one = hosttest::runHost({"--data-dir", dir.path(), "--pci-dump", dir.file("good.txt"),
                                  "--smbios", dir.file("dmi.bin"), "--json"},
                                 dir.path());
    EXPECT_EQ(one.exitCode, 1);
    EXPECT_EQ(one.err.find("PCI dump"), std::string::npos) << one.err;
    EXPECT_NE(one.err.find("SMBIOS dump"), std::string::npos) << one.err;
}

#if !defined(_WIN32)
// A dump named only in the environment answers the library; the host names and lists its
// functions from what the provider read, not from this machine's own functions.
TEST(RecordedMachines, ADumpNamedInTheEnvironmentGivesTheFunctionNumbersAndSubsystems) {
    ScratchDir dir;
    // Device 1 has functions 0 and 2; function 2 names subsystem 1028:0123.
    testsupport::writeFile(dir.file("pci.txt"),
                           "00:00.0 Host bridge: Example\n"
                           "00: 86 80 37 12 06 00 00 00 02 00 00 06 00 00 00 00\n\n"
                           "00:01.0 ISA bridge: Example\n"
                           "00: 86 80 00 70 07 00 00 02 00 00 01 06 00 00 80 00\n\n"
                           "00:01.2 IDE interface: Example\n"
                           "00: 86 80 10 70 05 00 80 02 00 80 01 01 00 00 00 00\n"
                           "10: 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00\n"
                           "20: 00 00 00 00 00 00 00 00 00 00 00 00 28 10 23 01\n"
                           "30: 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00\n\n");
    testsupport::writeFile(dir.file("registry.reg"), "");
    ScopedEnv registry{"DOVOZIR_REGISTRY", dir.file("registry.reg")};
    // The command line names no dump, so this variable alone leads to the file. It has to stay set
    // until runHost has returned, hence the named object.
    ScopedEnv dump{"KOV_PCI_DUMP", dir.file("pci.txt")};
    auto run = hosttest::runHost({"--data-dir", dir.path(), "--json"}, dir.path());
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const auto doc = nlohmann::json::parse(run.out);
    ASSERT_EQ(doc["pciSource"]["kind"], "pci-dump");
    // Flattened in packet order, which here follows the listing: 00:00.0, 00:01.0, 00:01.2. Index
    // 2 is therefore the IDE function.
    std::vector<nlohmann::json> functions;
    for (const auto& p : doc["packets"])
        if (p["kind"] == "PCIInfo")
            for (const auto& bus : p["decoded"]["buses"])
                for (const auto& f : bus["functions"]) functions.push_back(f);
    ASSERT_EQ(functions.size(), 3u);
    EXPECT_EQ(functions[2]["deviceNumber"], 1);
    // Numbering the records of device 1 in order would give 1 here; 2 shows that the number came
    // from the dump.
    EXPECT_EQ(functions[2]["function"], 2);
    // The header stores these IDs low byte first: 28 10 at offset 0x2C reads as 0x1028, and the 23
    // 01 after it as 0x0123.
    EXPECT_EQ(functions[2]["subsystemVendorId"], 0x1028);
    EXPECT_EQ(functions[2]["subsystemId"], 0x0123);
    // The listing gives 16 bytes for this function and so ends before offset 0x2C; the unknown ID
    // must be null, not 0.
    EXPECT_TRUE(functions[0]["subsystemVendorId"].is_null());
    // The functions beyond the format are looked for in the same dump.
    EXPECT_EQ(doc["beyondFormat"]["source"], "the PCI dump " + dir.file("pci.txt"));
    EXPECT_EQ(doc["beyondFormat"]["functionsSeen"], 3);
    EXPECT_INVENTORY_SCHEMA(run.out, dir.path());
}
#endif
