// The host over the real library on the example machines, as a user runs it.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "tests/host/HostProcess.h"
#include "tests/support/SmbiosTableBuilder.h"
#include "tests/support/TestEnvironment.h"

using hosttest::runHost;
using testsupport::joinPath;
using testsupport::ScopedEnv;
using testsupport::ScratchDir;

namespace {

// Runs the host and checks what it prints and what it leaves on disk. Each test builds its own
// World, whose scratch folder serves as both the data directory and the current directory, so
// tests share no files. World::run finds an example machine by name through machine(), while tests
// that write their own machine file call runHost directly with the same options. Whatever a run
// should find, such as a registry file or adapter.dat, has to be in the scratch folder beforehand.
// Exit status 0 is asserted before any output is parsed, so a failed run shows its error text
// instead of a JSON exception.
std::string machine(const std::string& name) {
    return testsupport::exampleMachinePath(name);
}

// The reports are compared with this path as text, so it has to be spelt just as the host prints
// it, not merely lead to the same file.
std::string defaultLibrary() {
#if defined(_WIN32)
    return joinPath(testsupport::binDir(), "dovozir.dll");
#else
    return joinPath(testsupport::binDir(), "libdovozir.so");
#endif
}

// The order matters: the position of a name is the gatherer's index in the reports, and the tests
// pair it with packet IDs and with the index of each DMI request. Index 1, for example, is PCIInfo
// in "[1] PCIInfo".
const std::vector<std::string> kGathererNames = {"AdapterData", "PCIInfo", "EISAInfo",
                                                 "DetailedLayoutInfo"};

// A scratch folder with, on systems without a registry, a registry file that names no bag
// directory, so that the bag lands in the current directory and nothing outside the folder
// is touched.
struct World {
    // Has to stay declared before the registry member, whose initializer calls dir.file(). Members
    // are destroyed in reverse order, so the environment setting ends before the folder object
    // does.
    ScratchDir dir;
#if !defined(_WIN32)
    // Only the path is set here; no file is written. A test that wants registry content writes
    // registry.reg at this path before it calls run.
    ScopedEnv registry{"DOVOZIR_REGISTRY", dir.file("registry.reg")};
#endif

    // Takes the arguments by value, so putting the common options in front leaves the caller's
    // list alone. The test's own options follow them, and the scratch folder is passed both as
    // --data-dir and as the directory to run in.
    hosttest::HostResult run(const std::string& machineFile, std::vector<std::string> args) {
        args.insert(args.begin(), {"--machine", machine(machineFile), "--data-dir", dir.path()});
        return runHost(args, dir.path());
    }
};

// Reads a little-endian number from its highest byte down: BE 0A 00 00 gives 0x00000ABE, which is
// 2750. The cast to unsigned char keeps a byte of 0x80 or more from being sign-extended and
// filling the upper bits with ones. The offset is not checked, so the caller must know that four
// bytes are there.
std::uint32_t le32(const std::string& bytes, std::size_t offset) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(bytes[offset + i]);
    return v;
}

}  // namespace

// A machine file's functions are listed in address order whatever the file's order, the first
// of two at one address counting, however each is spelt.
TEST(HostOnMachines, MachineFileFunctionsAreListedInAddressOrder) {
    World w;
    std::string functions;
    // Counts down so that the file holds the functions in exactly the reverse of address order:
    // 01:09.0 comes first and 00:00.0 last. The device ID is written as a decimal number, 4108 for
    // i = 12, which the report shows as 100c.
    for (int i = 19; i >= 0; --i)
        functions += "{\"bus\": " + std::to_string(i / 10) +
                     ", \"device\": " + std::to_string(i % 10) +
                     ", \"function\": 0, \"vendorId\": \"0x8086\", " +
                     "\"deviceId\": " + std::to_string(0x1000 + i) + ", \"baseClass\": 2},\n";
    // Two more entries make 22 in the file but 21 in the report. The first repeats 00:04.0 with
    // another vendor and has to lose to the earlier one. The second is a new function, 01:02.1,
    // spelt differently: an escaped letter in the key "bus", a string for the function number, and
    // "010", which is read as octal and listed as 0008. The raw string keeps the backslash, so the
    // escape reaches the JSON parser.
    functions += R"({"bus": 0, "device": 4, "function": 0, "vendorId": "0x1af4"},)"
                 R"({"\u0062us": 1, "device": 2, "function": "01", "vendorId": "0x8086",)"
                 R"( "deviceId": "010", "baseClass": 2})";
    const std::string file = w.dir.file("unordered.json");
    testsupport::writeFile(file,
                           R"({"hardwareAccess": {"pci": {"functions": [)" + functions + "]}}}");
    // Called directly because World::run would look the name up among the example machines, and
    // this file lies in the scratch folder.
    auto r = hosttest::runHost({"--machine", file, "--data-dir", w.dir.path()}, w.dir.path());
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::size_t section = r.out.find("PCI functions (21, from the machine file");
    ASSERT_NE(section, std::string::npos) << r.out;
    // Cuts the report at the blank line that ends the section, so that lines of later sections
    // cannot be taken for listed functions.
    const std::string listing = r.out.substr(section, r.out.find("\n\n", section) - section);
    std::vector<std::string> listed;
    // Keeps the address and the IDs of each line: seven characters after the two-blank indent,
    // such as 01:02.0, and eleven from the last bracket, such as [8086:100c]. The search runs from
    // the right because the class, [0200], is in brackets too and comes earlier.
    for (const std::string& line : hosttest::linesWith(listing, " [0200]: "))
        listed.push_back(line.substr(2, 7) + " " + line.substr(line.rfind('['), 11));
    std::vector<std::string> expected;
    for (int i = 0; i < 20; ++i) {
        char text[32];
        // For i = 12 this gives "01:02.0 [8086:100c]". The bus and device stay below ten, so their
        // hexadecimal and decimal forms are the same.
        std::snprintf(text, sizeof text, "%02x:%02x.0 [8086:%04x]", i / 10, i % 10, 0x1000 + i);
        expected.push_back(text);
        // Function 1 of device 01:02 belongs straight after function 0 of that device and before
        // 01:03.0, although it is the last entry in the file.
        if (i == 12) expected.push_back("01:02.1 [8086:0008]");
    }
    EXPECT_EQ(listed, expected) << r.out;
}

TEST(HostOnMachines, ReportNamesTheLibraryAndTheGatherers) {
    World world;
    // The gatherers are the library's machinery: listed with --verbose.
    auto r = world.run("pci-workstation.json", {"--verbose"});
    ASSERT_EQ(r.exitCode, 0) << r.err << r.out;
    EXPECT_NE(r.out.find("Library: " + defaultLibrary()), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Gatherers: 4"), std::string::npos) << r.out;
    // Parallel to kGathererNames: entry i is the packet ID expected on the line of gatherer i.
    const char* ids[] = {"0x1020304d", "0x10203059", "0x10203054", "0x10203066"};
    for (std::size_t i = 0; i < kGathererNames.size(); ++i) {
        std::string line = "[" + std::to_string(i) + "] " + kGathererNames[i];
        auto at = r.out.find(line);
        ASSERT_NE(at, std::string::npos) << line << '\n' << r.out;
        // Narrows the check to the gatherer's own line; otherwise a packet ID printed for another
        // gatherer would satisfy it.
        std::string text = r.out.substr(at, r.out.find('\n', at) - at);
        EXPECT_NE(text.find(std::string("packet ID ") + ids[i]), std::string::npos) << text;
    }
    const auto rows = r.out.find("Where the rows went:");
    ASSERT_NE(rows, std::string::npos) << r.out;
    // Searches from the heading onwards, so a mention of the bag file earlier in the report does
    // not count.
    EXPECT_NE(r.out.find("  bag file ", rows), std::string::npos) << r.out;
}

TEST(HostOnMachines, JsonDocumentHasTheDocumentedShape) {
    World world;
    auto r = world.run("pci-workstation.json", {"--json"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    nlohmann::json doc = nlohmann::json::parse(r.out);
    for (const char* key :
         {"library", "mode", "group", "machineFile", "dataDir", "workingDirectory", "gatherers",
          "start", "update", "packets", "dmi", "bag", "overview", "notes", "ok"})
        EXPECT_TRUE(doc.contains(key)) << key;
    EXPECT_EQ(doc["library"], defaultLibrary());
    EXPECT_EQ(doc["mode"], "plain");
    EXPECT_TRUE(doc["ok"].get<bool>());
    ASSERT_EQ(doc["gatherers"].size(), kGathererNames.size());
    for (std::size_t i = 0; i < kGathererNames.size(); ++i)
        EXPECT_EQ(doc["gatherers"][i]["name"], kGathererNames[i]);
    EXPECT_EQ(doc["start"]["function"], "VUZI_Init");
    EXPECT_EQ(doc["update"]["function"], "VUZI_Update");
    EXPECT_EQ(doc["update"]["succeeded"].size(), 4u);

    // Every group is asked of the gatherer that writes it.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> dmi;
    for (const auto& c : doc["dmi"]) dmi.push_back({c["group"], c["index"]});
    // Pairs of group and gatherer index, in the order of the requests. Groups 7 and 19 both go to
    // index 3, DetailedLayoutInfo, while 35, 36 and 37 go to AdapterData, PCIInfo and EISAInfo.
    const std::vector<std::pair<std::uint32_t, std::uint32_t>> expected = {
        {7, 3}, {19, 3}, {35, 0}, {36, 1}, {37, 2}};
    EXPECT_EQ(dmi, expected);

    // A packet is reported with its header's ID, which is the gatherer's own.
    for (const auto& p : doc["packets"]) {
        if (!p["filled"].get<bool>()) continue;
        EXPECT_EQ(p["packetId"], p["gathererPacketId"]) << p.dump();
        EXPECT_TRUE(p["problems"].empty()) << p.dump();
    }
    // Compares only the last 11 characters, the length of the file name, because World redirects
    // the registry on non-Windows systems alone and the folder can differ elsewhere. The full path
    // is checked in the block below.
    EXPECT_EQ(doc["bag"]["path"].get<std::string>().substr(
                  doc["bag"]["path"].get<std::string>().size() - 11),
              "KOVRDMI.BAG");
#if !defined(_WIN32)
    // On Linux the PCI functions of the machine come through the driver provider.
    const auto& pci = doc["packets"][1];
    EXPECT_EQ(pci["length"], 2750);
    EXPECT_EQ(pci["kind"], "PCIInfo");
    ASSERT_TRUE(pci["decoded"].is_object()) << pci.dump();
    EXPECT_FALSE(pci["decoded"]["buses"].empty());
    // World's registry file was never written, so no bag folder is configured and the bag falls
    // back to the current directory, which is the scratch folder.
    EXPECT_EQ(doc["bag"]["path"], world.dir.file("KOVRDMI.BAG"));
    EXPECT_TRUE(doc["bag"]["exists"].get<bool>());
    // The groups are keys of a JSON object, hence the string "36" and not a number.
    EXPECT_EQ(doc["bag"]["rowsPerGroup"]["36"], 11);

    // The overview puts the display adapter on bus 1 into the first slot, with the usage the
    // layout gatherer wrote to the bag, and leaves the on-board functions outside the slots.
    const auto& overview = doc["overview"];
    EXPECT_EQ(overview["slotSource"], "physical slot table");
    ASSERT_EQ(overview["slots"].size(), 6u);
    const auto& first = overview["slots"][0];
    EXPECT_EQ(first["usageName"], "occupied");
    ASSERT_EQ(first["contents"].size(), 1u);
    EXPECT_EQ(first["contents"][0]["id"], "01:00.0 102b:0525");
    EXPECT_FALSE(first["contents"][0]["description"].get<std::string>().empty());
    EXPECT_EQ(overview["slots"][4]["usageName"], "empty");
    EXPECT_TRUE(overview["slots"][4]["contents"].empty());
    // Functions that belong to no slot are still reported, in a list of their own, so nothing
    // found on the buses drops out of the overview.
    EXPECT_EQ(overview["elsewhere"].size(), 6u);
#endif
}

TEST(HostOnMachines, SavedPacketsStartWithLengthAndPacketId) {
    World world;
    // Only a path: the test does not create the folder, so the run itself has to.
    std::string saved = world.dir.file("packets");
    auto r = world.run("option-select-machine.json", {"--json", "--save-packets", saved});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    nlohmann::json doc = nlohmann::json::parse(r.out);
    int files = 0;
    for (const auto& p : doc["packets"]) {
        // A gatherer with nothing to report leaves its packet unfilled. No file is expected for
        // it, and savedTo has to be null instead of naming one.
        if (!p["filled"].get<bool>()) {
            EXPECT_TRUE(p["savedTo"].is_null());
            continue;
        }
        std::string file = joinPath(saved, p["name"].get<std::string>() + ".bin");
        EXPECT_EQ(p["savedTo"], file);
        std::string bytes = testsupport::readFile(file);
        // Guards the two le32 calls below, which read bytes 0 to 7 without a check of their own.
        ASSERT_GE(bytes.size(), 8u) << file;
        // The length field covers the whole packet, its own four bytes and the packet ID included,
        // so it equals the file size.
        EXPECT_EQ(le32(bytes, 0), bytes.size()) << file;
        EXPECT_EQ(le32(bytes, 4), p["gathererPacketId"].get<std::uint32_t>()) << file;
        ++files;
    }
    // The option-select machine gives the adapter packet and the layout packet.
    EXPECT_GE(files, 2);
    EXPECT_TRUE(testsupport::fileExists(joinPath(saved, "AdapterData.bin")));
    EXPECT_TRUE(testsupport::fileExists(joinPath(saved, "DetailedLayoutInfo.bin")));
}

TEST(HostOnMachines, GroupRequestPrintsTheDmiDrivenSteps) {
    World world;
    auto r = world.run("pci-workstation.json", {"--group", "36", "--verbose"});
    ASSERT_EQ(r.exitCode, 0) << r.err << r.out;
    // The texts in the order they must appear. They follow one value through the run: PCIInfo sets
    // 0x00000010 while the updates are flagged, the flags word takes it over, and VUZI_DMIUpdate
    // is then called with it.
    const std::vector<std::string> steps = {
        "DMI-driven request for group 36",
        "Step 1, start:",
        "VUZI_FlagDMIInits(index, group 36, 0, &flags)",
        "pass 1, VUZI_DMIInit(index, 0x00000000)",
        "Step 2, update:",
        "VUZI_FlagDMIUpdates(index, group 36, 0, &flags)",
        "[1] PCIInfo -> 1, flags 0x00000010 (it set 0x00000010)",
        "flags word: 0x00000010",
        "pass 1, VUZI_DMIUpdate(index, 0x00000010)",
        "Step 3, DMI output:",
        "VUZI_FillDMIInfo(1, 36, 0, 0) group 36 (PCI functions) on [1] PCIInfo -> ",
        "Step 4, data collection:",
        "[1] PCIInfo: VUZI_GetDataBufLen(1, 0, 0) -> ",
    };
    std::size_t at = 0;
    for (const auto& s : steps) {
        auto found = r.out.find(s, at);
        ASSERT_NE(found, std::string::npos) << "missing or out of order: " << s << '\n' << r.out;
        // The next search starts after the end of this match, so a text that is present but too
        // early counts as missing, and one stretch of output cannot serve two steps.
        at = found + s.size();
    }
    // Only PCIInfo answers to group 36, so only its buffer is collected.
    EXPECT_EQ(r.out.find("[0] AdapterData: VUZI_GetDataBufLen"), std::string::npos) << r.out;
#if !defined(_WIN32)
    // The length and the fill have to stand on the same line, and 2750 is the same packet length
    // that the JSON report of this machine gives.
    EXPECT_NE(
        r.out.find("VUZI_GetDataBufLen(1, 0, 0) -> 2750, VUZI_FillDataBuf(1, buffer, 0, 0) -> 1"),
        std::string::npos)
        << r.out;
#endif
}

#if !defined(_WIN32)
TEST(HostOnMachines, BagIsWhereTheRegistryFileSays) {
    World world;
    std::string bagDir = world.dir.file("dmi");
    ASSERT_TRUE(std::filesystem::create_directory(bagDir));
    // Replaces the absent file that World's environment setting points to, so it has to be written
    // before the run. The doubled backslashes are C++ escapes; the file itself holds single ones.
    testsupport::writeFile(world.dir.file("registry.reg"),
                           "Windows Registry Editor Version 5.00\r\n\r\n"
                           "[HKEY_LOCAL_MACHINE\\SOFTWARE\\QXR\\PVL\\Parameters]\r\n"
                           "\"DMIPATH\"=\"" +
                               bagDir + "\"\r\n");
    auto r = world.run("pci-workstation.json", {});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::string bag = joinPath(bagDir, "KOVRDMI.BAG");
    // The line feed after the path makes the match exact: a longer path that merely begins with
    // this one would not pass.
    EXPECT_NE(r.out.find("  bag file " + bag + "\n"), std::string::npos) << r.out;
    EXPECT_TRUE(testsupport::fileExists(bag));
    // The configured folder is used instead of the current directory, not in addition to it.
    EXPECT_FALSE(testsupport::fileExists(world.dir.file("KOVRDMI.BAG")));
}

// Without a bag folder from the registry file the bag goes into the current directory, and
// the report says which was missing: the file, its key, or the key's value.
TEST(HostOnMachines, BagLocationSaysWhatTheRegistryFileLacks) {
    const std::string key = "HKEY_LOCAL_MACHINE\\SOFTWARE\\QXR\\PVL\\Parameters";
    // The first two cases end in the same words, " does not exist"; what tells them apart is the
    // place named before them, the file in one and the key in the other. The second case has a
    // DMIPATH under a different key, which must not be picked up.
    const struct {
        const char* name;
        const char* content;  // null: no registry file
        std::string says;     // after the place looked in, in the location line
    } cases[] = {
        {"no file", nullptr, " does not exist"},
        {"another key",
         "Windows Registry Editor Version 5.00\r\n\r\n"
         "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Other]\r\n\"DMIPATH\"=\"/nowhere\"\r\n",
         " does not exist"},
        {"the key without the value",
         "Windows Registry Editor Version 5.00\r\n\r\n"
         "[HKEY_LOCAL_MACHINE\\SOFTWARE\\QXR\\PVL\\Parameters]\r\n\"Other\"=\"x\"\r\n",
         " has no DMIPATH value"},
    };
    for (const auto& c : cases) {
        // A fresh World for each case, so that neither the registry file nor the bag of the
        // previous case is still there to affect the checks.
        World world;
        const std::string file = world.dir.file("registry.reg");
        if (c.content) testsupport::writeFile(file, c.content);
        auto r = world.run("pci-workstation.json", {});
        ASSERT_EQ(r.exitCode, 0) << c.name << "\n" << r.err;
        // With content, the line names the key and then the file, as in "the key
        // HKEY_LOCAL_MACHINE\...\Parameters of the registry file ... has no DMIPATH value".
        // Without a file, there is no key to speak of and only the file is named.
        const std::string where = c.content ? "the key " + key + " of the registry file " + file
                                            : "the registry file " + file;
        EXPECT_NE(r.out.find("  location: the current directory: " + where + c.says),
                  std::string::npos)
            << c.name << "\n"
            << r.out;
        EXPECT_TRUE(testsupport::fileExists(world.dir.file("KOVRDMI.BAG"))) << c.name;
    }
}
#endif

TEST(HostOnMachines, DataDirIsWhereTheLibraryFindsAdapterDat) {
    World world;
    // World::run passes the scratch folder as --data-dir, so the copy has to be there before the
    // run for the library to read it.
    ASSERT_TRUE(testsupport::copyFile(
        joinPath(joinPath(testsupport::sourceDir(), "examples"), "adapter.dat"),
        world.dir.file("adapter.dat")));
    auto r = world.run("option-select-machine.json", {"--json"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    nlohmann::json doc = nlohmann::json::parse(r.out);
    EXPECT_EQ(doc["dataDir"], world.dir.path());
    const auto& adapter = doc["packets"][0];
    ASSERT_EQ(adapter["kind"], "AdapterData");
    EXPECT_EQ(adapter["decoded"]["descriptionFileRead"], 1);
    // Slot 1 holds the SCSI adapter 8EFE, named from adapter.dat in the overview.
    const auto& slot = doc["overview"]["slots"][0];
    ASSERT_EQ(slot["contents"].size(), 1u) << slot.dump();
    EXPECT_EQ(slot["contents"][0]["id"], "8efe");
    // The adapter name trimmed of the blank the gatherer puts before it, the raw one beside.
    std::string raw = adapter["decoded"]["slots"][0]["nameRaw"];
    EXPECT_EQ(raw[0], ' ');
    EXPECT_EQ(slot["contents"][0]["description"], raw.substr(1));
    EXPECT_EQ(adapter["decoded"]["slots"][0]["name"], raw.substr(1));
    // This is the text for an adapter without a description. The checks above would pass with it
    // as well, so this one shows that the name really came from adapter.dat.
    EXPECT_NE(raw, " Adapter not described");
}

TEST(HostOnMachines, BagSubcommandsReadWhatTheRunWrote) {
    World world;
    auto r = world.run("pci-workstation.json", {"--json"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // Converts the path to a string of its own, since the parsed document is a temporary that is
    // gone after this statement.
    std::string bag = nlohmann::json::parse(r.out)["bag"]["path"];
    ASSERT_TRUE(testsupport::fileExists(bag)) << bag;

    auto check = runHost({"bag", "check", bag}, world.dir.path());
    EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
    EXPECT_NE(check.out.find("the bag is sound"), std::string::npos) << check.out;

    auto dump = runHost({"bag", "dump", "--json", bag}, world.dir.path());
    ASSERT_EQ(dump.exitCode, 0) << dump.err;
    std::vector<int> groups;
    nlohmann::json dumped = nlohmann::json::parse(dump.out);
    for (const auto& g : dumped["groups"]) groups.push_back(g["id"]);
    // The same five groups, in the same order, that the JSON report lists as requested, now read
    // back from the bag on disk.
    EXPECT_EQ(groups, (std::vector<int>{7, 19, 35, 36, 37}));

    // A copy with a broken magic number is reported, with the exit status for a faulty bag.
    std::string bytes = testsupport::readFile(bag);
    ASSERT_GE(bytes.size(), 8u);
    // Damages one byte of a copy in memory and leaves the size as it was, so the complaint comes
    // from the content and not from a shortened file. The size check above makes index 4 valid.
    bytes[4] = '\0';
    std::string broken = world.dir.file("broken.bag");
    testsupport::writeFile(broken, bytes);
    auto bad = runHost({"bag", "check", broken}, world.dir.path());
    EXPECT_EQ(bad.exitCode, 4) << bad.out << bad.err;
    EXPECT_NE(bad.out.find("problem"), std::string::npos) << bad.out;
}

// The metrics file is replaced in one step on every system: the old file gives way to the
// whole new one, and no temporary file stays behind.
TEST(HostOnMachines, PrometheusFileIsReplacedWhole) {
    World world;
    std::string file = world.dir.file("dovozir.prom");
    // Puts a recognisable file in the way first; without it the run would only create a file and
    // never replace one.
    testsupport::writeFile(file, "old metrics\n");
    auto r = world.run("option-select-machine.json", {"--prometheus", file});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::string text = testsupport::readFile(file);
    // Searching backwards from position 0 can match only at the very start, so this means "begins
    // with" and shows that nothing is left in front of the new text.
    EXPECT_EQ(text.rfind("# HELP dovozir_inventory_success ", 0), 0u) << text;
    EXPECT_NE(text.find("\n# TYPE dovozir_inventory_success gauge\ndovozir_inventory_success 1\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("\ndovozir_option_select_adapter_info{slot=\"1\",id=\"8efe\","),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("old metrics"), std::string::npos);
    for (const auto& entry : std::filesystem::directory_iterator(world.dir.path()))
        EXPECT_NE(entry.path().extension().string(), ".tmp") << entry.path();
}

TEST(HostOnMachines, TheFirmwaresSlotsBesideTheLibrarysReading) {
#if defined(_WIN32)
    // Ends the test here on Windows. The code below is still compiled there but not run.
    GTEST_SKIP() << "no hardware-access driver in the Windows build: PCI finds nothing";
#endif
    World world;
    auto r = world.run("pcie-workstation.json", {"--json"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    nlohmann::json doc = nlohmann::json::parse(r.out);
    const nlohmann::json& fw = doc["firmwareSlots"];
    ASSERT_TRUE(fw["available"].get<bool>()) << fw.dump(2);
    EXPECT_NE(fw["source"].get<std::string>().find("pcie-workstation.json"), std::string::npos);
    // One row for each slot, giving the firmware's claim beside the library's finding. The
    // followed field tells whether the library looked at the device behind the slot's port: true
    // for PCIE_X16 SLOT1, false for M2_1, where it met only the port itself.
    struct Expect {
        const char* designation;
        const char* firmwareUsage;
        const char* address;
        const char* libraryUsage;
        bool followed;
        const char* note;  // a piece of the note; null: they agree
    } expected[] = {
        {"PCIE_X16 SLOT1", "In use", "00:01.0", "occupied", true, nullptr},
        {"PCIE_X4 SLOT2", "Available", "00:1b.0", "empty", true, nullptr},
        {"PCIE_X8 SLOT3", "In use", "00:1c.4", "occupied", true, nullptr},
        {"M2_1", "In use", "00:1d.0", "occupied", false, "the slot's own port"},
        // The library has not seen bus 3a, finds nothing where the firmware says a card is,
        // and is given no device to look at: none of the three reads empty against "In use".
        {"PCIE_X1 SLOT5", "In use", "3a:00.0", "unknown", false, "above 4"},
        {"PCIE_X1 SLOT6", "In use", "00:1e.0", "unknown", false, "nothing answers at 00:1e.0"},
        {"PCIE_X16 SLOT7", "In use", "bus 00 (root bus only)", "unknown", false, "root bus only"},
        {"PCI1", "Available", "", "unknown", false, "no bus address"},
    };
    const nlohmann::json& slots = fw["slots"];
    // Has to stop the test on a mismatch, because the loop below indexes expected with the
    // position in slots.
    ASSERT_EQ(slots.size(), std::size(expected)) << fw.dump(2);
    for (std::size_t i = 0; i < slots.size(); ++i) {
        const nlohmann::json& s = slots[i];
        const Expect& e = expected[i];
        SCOPED_TRACE(e.designation);
        // Slot numbers in the report count from 1, array positions from 0.
        EXPECT_EQ(s["slot"], i + 1);
        EXPECT_EQ(s["designation"], e.designation);
        EXPECT_EQ(s["currentUsageName"], e.firmwareUsage);
        EXPECT_EQ(s["address"]["text"], e.address);
        EXPECT_EQ(s["library"]["usageName"], e.libraryUsage);
        EXPECT_EQ(s["library"]["followedPort"], e.followed);
        // Agreement and note exclude each other: a slot has a note exactly when the two views
        // differ or cannot be compared.
        EXPECT_EQ(s["agree"], e.note == nullptr);
        if (e.note)
            EXPECT_NE(s["note"].get<std::string>().find(e.note), std::string::npos) << s["note"];
        else
            EXPECT_TRUE(s["note"].is_null());
        // One list: each slot of the overview carries the same firmware reading, and its
        // verdict is unknown, with the note as the reason, wherever the library cannot tell.
        const nlohmann::json& view = doc["overview"]["slots"][i];
        EXPECT_EQ(s["library"]["usage"], view["usage"]);
        EXPECT_EQ(view["firmware"], s);
        // The verdict follows the library and not the firmware. M2_1 therefore stays occupied with
        // no reason given, even though it has a note.
        EXPECT_EQ(view["verdictName"], e.libraryUsage);
        if (std::string(e.libraryUsage) == "unknown")
            EXPECT_EQ(view["reason"], s["note"]);
        else
            EXPECT_TRUE(view["reason"].is_null()) << view.dump(2);
    }
    // The firmware gives the port, 00:01.0, while the library reports the device it found behind
    // it, on bus 1.
    EXPECT_EQ(slots[0]["library"]["address"], "01:00") << "the display adapter, not its port";
    EXPECT_EQ(slots[0]["typeName"], "PCI Express 3 x16");
    EXPECT_EQ(slots[0]["widthName"], "x16");
    EXPECT_EQ(slots[3]["typeName"], "M.2 Socket 3");

    // The text report shows the same, slot by slot.
    auto text = world.run("pcie-workstation.json", {});
    ASSERT_EQ(text.exitCode, 0) << text.err;
    EXPECT_NE(text.out.find("      firmware: \"PCIE_X16 SLOT1\" PCI Express 3 x16, x16, In use "
                            "at 00:01.0\n"
                            "      library:  occupied: "),
              std::string::npos)
        << text.out;
    EXPECT_NE(text.out.find("(behind the port, at 01:00.0)"), std::string::npos);
    // Slot 6 shows the case of an unknown verdict: the firmware's claim is still printed in full,
    // and the note becomes the reason on the last line.
    EXPECT_NE(text.out.find("  slot 6: PCI, x1, unknown\n"
                            "      firmware: \"PCIE_X1 SLOT6\" PCI Express 3 x1, x1, In use at "
                            "00:1e.0\n"
                            "      library:  unknown\n"
                            "      unknown: nothing answers at 00:1e.0"),
              std::string::npos)
        << text.out;
    EXPECT_NE(text.out.find("      note: 00:1d.0 is the slot's own port"), std::string::npos);
    EXPECT_EQ(text.out.find("Slots as the firmware lists them"), std::string::npos)
        << "one list of the slots, not two";

    // A machine file whose slot block is its own has no firmware view.
    auto old = world.run("pci-workstation.json", {"--json"});
    ASSERT_EQ(old.exitCode, 0) << old.err;
    nlohmann::json oldDoc = nlohmann::json::parse(old.out);
    EXPECT_FALSE(oldDoc["firmwareSlots"]["available"].get<bool>());
    EXPECT_TRUE(oldDoc["firmwareSlots"]["slots"].empty());
}

TEST(HostOnMachines, EveryReasonTheTwoViewsPart) {
#if defined(_WIN32)
    GTEST_SKIP() << "no hardware-access driver in the Windows build: PCI finds nothing";
#endif
    using testsupport::devfn;
    testsupport::SmbiosTableBuilder t;
    // After the designation come type, width, usage, slot number, segment, bus and
    // device/function. Usage 4 is "in use", 3 "available" and 2 makes no claim. The last entry is
    // added as raw bytes because it ends before the segment, bus and device fields, so it cannot
    // carry an address at all.
    t.slot({"SEG1", 0xB6, 0x0D, 4, 1, 1, 0, devfn(2, 0)})            // another segment
        .slot({"NOBUS", 0xB6, 0x0D, 4, 2, 0, 0xFF, 0xFF})            // no bus at all
        .slot({"BEHIND", 0xB6, 0x0D, 4, 3, 0, 0, devfn(0x1C, 0)})    // an empty port, "in use"
        .slot({"CARDFREE", 0x06, 0x05, 3, 4, 0, 0, devfn(0x0B, 0)})  // a card, "available"
        .slot({"UNKNOWN", 0x06, 0x05, 2, 5, 0, 0, devfn(0x0C, 0)})   // no claim of the firmware
        .slot({"ISA", 0x03, 0x04, 4, 6, 0xFFFF, 0xFF, 0xFF})         // no library bus to ask
        .add(9, {1, 0x06, 0x05, 4, 3, 7, 0, 0x0C}, {"OLD"})          // the layout before 2.6
        .end();
    // Holds just the two functions the cases need. The bridge at 00:1c.0 leads to bus 1, where
    // nothing is listed, so BEHIND is found empty. The network function at 00:0b.0 contradicts the
    // "available" of CARDFREE. Nothing is placed at 00:0c.0, the address of UNKNOWN.
    nlohmann::json machine = {
        {"systemInformation", {{"smbiosTable", testsupport::hexString(t.bytes())}}},
        {"hardwareAccess",
         {{"pci",
           {{"buses", {0, 1}},
            {"functions",
             {{{"bus", 0},
               {"device", 0x1C},
               {"function", 0},
               {"vendorId", "0x8086"},
               {"deviceId", "0xA338"},
               {"baseClass", 6},
               {"subClass", 4},
               {"headerType", 1},
               {"primaryBus", 0},
               {"secondaryBus", 1},
               {"subordinateBus", 1}},
              {{"bus", 0},
               {"device", 0x0B},
               {"function", 0},
               {"vendorId", "0x10B7"},
               {"deviceId", "0x9055"},
               {"baseClass", 2},
               {"subClass", 0}}}}}}}}};
    World world;
    const std::string file = world.dir.file("reasons.json");
    testsupport::writeFile(file, machine.dump());
    auto r =
        runHost({"--machine", file, "--data-dir", world.dir.path(), "--json"}, world.dir.path());
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // Held by value on purpose: the parsed document is a temporary, and a reference into it would
    // dangle after this line.
    const nlohmann::json slots = nlohmann::json::parse(r.out)["firmwareSlots"]["slots"];
    struct Expect {
        const char* designation;
        const char* note;  // a piece of it; null: no note
    } expected[] = {
        {"SEG1", "PCI segment 1"},
        {"NOBUS", "no bus address"},
        {"BEHIND", "looked behind the slot's port 00:1c.0, at 01:00.0, and found nothing"},
        {"CARDFREE", "a function answers at 00:0b.0"},
        {"UNKNOWN", nullptr},
        {"ISA", nullptr},  // the library does not know: no verdict against the firmware
        {"OLD", "gives no bus address"},
    };
    // Slots are compared by position, so the report has to keep the order of the table, including
    // the short entry at the end.
    ASSERT_EQ(slots.size(), std::size(expected)) << slots.dump(2);
    for (std::size_t i = 0; i < slots.size(); ++i) {
        SCOPED_TRACE(expected[i].designation);
        EXPECT_EQ(slots[i]["designation"], expected[i].designation);
        if (expected[i].note) {
            // Stops the test when the note is null, since taking a string from a null value on the
            // next line would throw and hide which slot failed.
            ASSERT_TRUE(slots[i]["note"].is_string()) << slots[i].dump(2);
            EXPECT_NE(slots[i]["note"].get<std::string>().find(expected[i].note), std::string::npos)
                << slots[i]["note"];
            EXPECT_EQ(slots[i]["agree"], false);
        } else {
            EXPECT_TRUE(slots[i]["note"].is_null()) << slots[i].dump(2);
            // Having no note counts as agreement, also for UNKNOWN and ISA, where one of the sides
            // simply makes no claim.
            EXPECT_EQ(slots[i]["agree"], true);
        }
    }
    // Null means that the structure has no address fields. NOBUS differs: its fields exist and are
    // filled with 0xFF.
    EXPECT_TRUE(slots[6]["address"].is_null()) << "the old layout holds no address";
}
