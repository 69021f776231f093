// A machine recorded into a folder: the SMBIOS table with its serial numbers, asset tags and
// UUIDs blanked (checked byte for byte against the table it came from, and read by dmidecode
// where it is installed), the PCI configuration space as lspci -xxx prints it, the manifest,
// all from a /sys tree the test builds.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "formats/cfgmgr/CfgmgrRecording.h"
#include "formats/pcidump/PciDump.h"
#include "formats/recording/RecordingManifest.h"
#include "formats/smbios/SmbiosDump.h"
#include "formats/smbios/SmbiosRecording.h"
#include "host/run/Recording.h"
#include "tests/support/SmbiosDumpBuilder.h"
#include "tests/support/TestEnvironment.h"

#if !defined(_WIN32)
#include "tests/host/HostProcess.h"
#endif

using nlohmann::json;
using testsupport::SmbiosTable;
using Bytes = std::vector<std::uint8_t>;

namespace {

const std::vector<std::string> kSecrets = {"SYS-SN-4711", "BB-SN-0815",  "BB-ASSET-9",
                                           "CH-SN-31",    "CH-ASSET-77", "CPU-SN-5",
                                           "CPU-AT-6",    "DIMM-SN-8A",  "DIMM-AT-9B"};
const Bytes kUuid = {0x4c, 0x4c, 0x45, 0x44, 0x00, 0x38, 0x10, 0x52,
                     0x80, 0x4e, 0xb2, 0xc0, 0x4f, 0x33, 0x35, 0x32};

Bytes zeros(std::size_t n) {
    return Bytes(n, 0);
}

// A table of the structures that hold serials, whose other strings must stay as they are.
SmbiosTable tableWithSerials() {
    SmbiosTable t;
    Bytes system = {1, 2, 3, 4};  // manufacturer, product, version, serial
    system.insert(system.end(), kUuid.begin(), kUuid.end());
    system.insert(system.end(), {6, 0, 0});  // wake-up type, SKU, family
    t.add(1, system, {"Maker", "Model 9", "1.0", kSecrets[0]});
    t.add(2, {1, 2, 3, 4, 5, 0, 0, 0, 0, 0, 0}, {"Maker", "Board", "A1", kSecrets[1], kSecrets[2]});
    t.add(3, {1, 3, 0, 2, 3, 3, 3, 3, 2, 0, 0, 0, 0, 0, 0, 0, 0},
          {"Maker", kSecrets[3], kSecrets[4]});
    // Processor: socket, type, family, manufacturer, ID (8), version ... serial at 0x20,
    // asset tag at 0x21, part number at 0x22.
    Bytes cpu = zeros(0x2A - 4);
    cpu[0x04 - 4] = 1;  // socket designation
    cpu[0x20 - 4] = 2;
    cpu[0x21 - 4] = 3;
    cpu[0x22 - 4] = 4;
    t.add(4, cpu, {"CPU0", kSecrets[5], kSecrets[6], "PART-1"});
    Bytes dimm = zeros(0x28 - 4);
    dimm[0x0D - 4] = 0x20;  // 8192 MB: dmidecode shows the rest of an installed module only
    dimm[0x10 - 4] = 1;     // device locator
    dimm[0x17 - 4] = 2;     // manufacturer
    dimm[0x18 - 4] = 3;
    dimm[0x19 - 4] = 4;
    dimm[0x1A - 4] = 5;  // part number
    t.add(17, dimm, {"DIMM0", "RAMCO", kSecrets[7], kSecrets[8], "RAM-PART"});
    t.slot(0xB6, 0x0D, 1, 0, 0, 0x1C << 3);
    t.end();
    return t;
}

// The table with each secret overwritten by as many 'X' and the UUID made zeros, by hand.
Bytes blankedByHand(Bytes table) {
    for (const std::string& s : kSecrets) {
        auto at = std::search(table.begin(), table.end(), s.begin(), s.end());
        EXPECT_NE(at, table.end()) << s;
        std::fill(at, at + static_cast<std::ptrdiff_t>(s.size()), std::uint8_t{'X'});
    }
    auto uuid = std::search(table.begin(), table.end(), kUuid.begin(), kUuid.end());
    EXPECT_NE(uuid, table.end());
    std::fill(uuid, uuid + 16, std::uint8_t{0});
    return table;
}

TEST(MachineRecording, SerialsAreBlankedAndNothingElseChanges) {
    const Bytes original = tableWithSerials().bytes;
    Bytes table = original;
    EXPECT_EQ(smbios::blankSerials(table), kSecrets.size() + 1);
    EXPECT_EQ(table, blankedByHand(original));

    // Damaged or short structures keep their bytes: a string index past the strings, a
    // System Information structure too short for a UUID, a table cut in a structure.
    SmbiosTable odd;
    odd.add(1, {1, 2, 3, 9}, {"Maker", "Model", "1.0"});
    odd.add(2, {1, 2, 3, 0}, {"Maker", "Board", "A1"});
    Bytes cut = odd.bytes;
    Bytes oddTable = odd.bytes;
    EXPECT_EQ(smbios::blankSerials(oddTable), 0u);
    EXPECT_EQ(oddTable, odd.bytes);
    cut.resize(cut.size() - 3);
    Bytes cutCopy = cut;
    smbios::blankSerials(cutCopy);
    EXPECT_EQ(cutCopy, cut);
}

TEST(MachineRecording, TheDumpReadsBackToTheTable) {
    const Bytes table = tableWithSerials().bytes;
    for (const smbios::SmbiosVersion version :
         {smbios::SmbiosVersion{3, 4, 0}, smbios::SmbiosVersion{2, 8, 0},
          smbios::SmbiosVersion{}}) {
        SCOPED_TRACE(std::to_string(version.major) + "." + std::to_string(version.minor));
        const Bytes dump = smbios::smbiosDumpBin(table, version);
        std::string error;
        const auto back = smbiosTableFromDump(dump.data(), dump.size(), error);
        ASSERT_TRUE(back) << error;
        EXPECT_EQ(*back, table);
        EXPECT_EQ(std::string(dump.begin(), dump.begin() + 4),
                  version.major >= 3 ? "_SM3" : "_SM_");
    }
}

// A /sys tree: two PCI functions, one of which this user may read 64 bytes of, and the
// firmware's table with its entry point.
std::string fakeSys(const testsupport::ScratchDir& dir, const Bytes& smbios) {
    namespace fs = std::filesystem;
    const std::string root = dir.file("sys");
    const fs::path devices = fs::path(root) / "bus" / "pci" / "devices";
    Bytes full(256), header(64);
    for (std::size_t i = 0; i < full.size(); ++i) full[i] = static_cast<std::uint8_t>(i * 7);
    for (std::size_t i = 0; i < header.size(); ++i) header[i] = static_cast<std::uint8_t>(0xA0 + i);
    // As the kernel gives it: 4 KiB of extended space, of which the recording keeps 256.
    Bytes extended = full;
    extended.resize(4096, 0xEE);
    const std::pair<const char*, const Bytes*> functions[] = {{"0000:00:1c.0", &extended},
                                                              {"0001:3b:00.1", &header}};
    for (const auto& [name, bytes] : functions) {
        fs::create_directories(devices / name);
        testsupport::writeFile((devices / name / "config").string(),
                               std::string(bytes->begin(), bytes->end()));
    }
    fs::create_directories(devices / "not-a-function");
    const fs::path tables = fs::path(root) / "firmware" / "dmi" / "tables";
    fs::create_directories(tables);
    testsupport::writeFile((tables / "DMI").string(), std::string(smbios.begin(), smbios.end()));
    const Bytes entry =
        testsupport::smbiosDumpFile(tableWithSerials(), testsupport::EntryPoint::Smbios3);
    testsupport::writeFile((tables / "smbios_entry_point").string(),
                           std::string(entry.begin(), entry.begin() + 0x18));
    return root;
}

TEST(MachineRecording, RecordsTheTreeItIsGiven) {
    testsupport::ScratchDir dir;
    const Bytes original = tableWithSerials().bytes;
    host::RecordRequest request;
    request.sysRoot = fakeSys(dir, original);

    for (const bool serials : {false, true}) {
        SCOPED_TRACE(serials ? "with serials" : "serials blanked");
        request.folder = dir.file(serials ? "kept" : "blanked");
        request.serials = serials;
        std::ostringstream out, err;
#if defined(_WIN32)
        // Windows records its configuration manager, not a /sys tree.
        ASSERT_EQ(host::recordMachine(request, out, err), 0) << err.str();
        EXPECT_TRUE(testsupport::fileExists(request.folder + "\\cfgmgr.txt"));
        (void)original;
        return;
#else
        ASSERT_EQ(host::recordMachine(request, out, err), 0) << err.str();
        EXPECT_EQ(err.str(), "");

        std::string error;
        const auto table = readSmbiosDump(request.folder + "/smbios.bin", error);
        ASSERT_TRUE(table) << error;
        EXPECT_EQ(*table, serials ? original : blankedByHand(original));
        const std::string text = testsupport::readFile(request.folder + "/smbios.bin");
        EXPECT_EQ(text.substr(0, 5), "_SM3_");
        EXPECT_EQ(text[7], 3);  // the entry point's version
        EXPECT_EQ(text[8], 2);

        const auto functions = readPciDumpDomains(request.folder + "/pci.txt", error);
        ASSERT_TRUE(functions) << error;
        ASSERT_EQ(functions->size(), 2u);
        EXPECT_EQ((*functions)[0].domain, 0u);
        EXPECT_EQ((*functions)[0].address.device, 0x1C);
        EXPECT_EQ((*functions)[0].config.size(), 256u);
        EXPECT_EQ((*functions)[0].config[255], static_cast<std::uint8_t>(255 * 7));
        EXPECT_EQ((*functions)[1].domain, 1u);
        EXPECT_EQ((*functions)[1].address.bus, 0x3B);
        EXPECT_EQ((*functions)[1].address.function, 1);
        EXPECT_EQ((*functions)[1].config.size(), 64u);

        const json manifest = json::parse(testsupport::readFile(request.folder + "/manifest.json"));
        EXPECT_EQ(manifest["format"], "dovozir machine recording 1");
        EXPECT_EQ(manifest["serials"], serials ? "kept" : "blanked");
        EXPECT_EQ(manifest["files"], json({{"pciDump", "pci.txt"}, {"smbiosDump", "smbios.bin"}}));
        EXPECT_EQ(manifest["recorded"][0]["configBytes"], 64);
        EXPECT_EQ(manifest["recorded"][0]["configBytesMost"], 256);
        EXPECT_EQ(manifest["recorded"][0]["complete"], false);
        EXPECT_EQ(manifest["recorded"][1]["blankedFields"], serials ? 0 : 10);
        EXPECT_EQ(manifest["notRead"], json::array());
        const std::string all = testsupport::readFile(request.folder + "/smbios.bin") +
                                testsupport::readFile(request.folder + "/manifest.json");
        for (const std::string& secret : kSecrets)
            EXPECT_EQ(all.find(secret) != std::string::npos, serials) << secret;

        // The judge: dmidecode reads the dump, and shows the blanked serials as blanked.
        if (testsupport::fileExists("/usr/sbin/dmidecode")) {
            const auto r = hosttest::runProgram(
                "/usr/sbin/dmidecode", {"--from-dump", request.folder + "/smbios.bin"}, dir.path());
            EXPECT_EQ(r.exitCode, 0) << r.err;
            EXPECT_NE(r.out.find("SMBIOS 3.2.0 present"), std::string::npos) << r.out;
            EXPECT_NE(r.out.find("Manufacturer: RAMCO"), std::string::npos);
            EXPECT_NE(r.out.find("Part Number: RAM-PART"), std::string::npos);
            EXPECT_NE(
                r.out.find(serials ? "Serial Number: SYS-SN-4711" : "Serial Number: XXXXXXXXXXX"),
                std::string::npos)
                << r.out;
            EXPECT_EQ(r.out.find("UUID: Not Settable") != std::string::npos, !serials);
        }
#endif
    }
}

#if !defined(_WIN32)
// A system that lists no PCI function and gives no SMBIOS table is recorded as such: a
// recording of no device nodes and a table of its end alone, which a replay reads as nothing,
// never as the replaying machine's own.
TEST(MachineRecording, NothingReadIsRecordedAsNothing) {
    testsupport::ScratchDir dir;
    host::RecordRequest request;
    request.sysRoot = dir.file("empty-sys");
    std::filesystem::create_directories(request.sysRoot + "/bus/pci/devices");
    request.folder = dir.file("rec");
    std::ostringstream out, err;
    ASSERT_EQ(host::recordMachine(request, out, err), 0) << err.str();
    const json manifest = json::parse(testsupport::readFile(request.folder + "/manifest.json"));
    EXPECT_EQ(manifest["files"],
              json({{"cfgmgrRecording", "cfgmgr.txt"}, {"smbiosDump", "smbios.bin"}}));
    ASSERT_EQ(manifest["notRead"].size(), 2u);
    EXPECT_EQ(manifest["notRead"][0]["source"], "PCI configuration space");
    EXPECT_EQ(manifest["notRead"][1]["source"], "SMBIOS table");
    std::string error;
    const auto nodes = cfgmgr::readRecording(request.folder + "/cfgmgr.txt", error);
    ASSERT_TRUE(nodes) << error;
    EXPECT_TRUE(nodes->empty());
    const auto table = readSmbiosDump(request.folder + "/smbios.bin", error);
    ASSERT_TRUE(table) << error;
    EXPECT_EQ(*table, (Bytes{127, 4, 0xFE, 0xFF, 0, 0}));

    host::RunOptions options;
    std::ostringstream replayErr;
    ASSERT_TRUE(host::replayRecording(request.folder, options, replayErr)) << replayErr.str();
    EXPECT_EQ(options.cfgmgrRecording, request.folder + "/cfgmgr.txt");
    EXPECT_EQ(options.smbiosDump, request.folder + "/smbios.bin");
    EXPECT_EQ(options.pciDump, "");
}

// A manifest is taken only whole and of its format, and names files of its own folder only.
TEST(MachineRecording, AManifestThatIsNotARecordingsIsRefused) {
    testsupport::ScratchDir dir;
    const std::pair<const char*, const char*> cases[] = {
        {nullptr, "does not exist"},
        {"[1, 2]", "is not a JSON object"},
        {"{\"format\": \"dovozir machine recording 2\", \"files\": {}}", "is not a recording's"},
        {"{\"format\": \"dovozir machine recording 1\"}", "has no \"files\""},
        {"{\"format\": \"dovozir machine recording 1\", \"files\": {\"pciDump\": \"../x\"}}",
         "is not the name of a file in the folder"},
        {"{\"format\": \"dovozir machine recording 1\", \"files\": {\"machine\": \"m.json\"}}",
         "unknown input"},
    };
    int n = 0;
    for (const auto& [manifest, why] : cases) {
        SCOPED_TRACE(why);
        const std::string folder = dir.file("r" + std::to_string(n++));
        std::filesystem::create_directory(folder);
        if (manifest) testsupport::writeFile(folder + "/manifest.json", manifest);
        host::RunOptions options;
        std::ostringstream err;
        EXPECT_FALSE(host::replayRecording(folder, options, err));
        const std::string line = err.str();
        EXPECT_EQ(line.rfind("dovozir-host: --replay: " + folder + "/manifest.json: ", 0), 0u)
            << line;
        EXPECT_NE(line.find(why), std::string::npos) << line;
        EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1) << line;
        EXPECT_EQ(options.pciDump, "");
    }
}
#endif

// The manifest's writer and reader agree: every input's file comes back, and a manifest
// refused part of the way through its files gives none of them.
TEST(MachineRecording, TheManifestWrittenReadsBackItsFiles) {
    recording::ManifestWriter writer("Windows", "2027-01-03T18:20:00Z", false);
    writer.setFile(recording::kPciDumpKey, "pci.txt");
    writer.setFile(recording::kSmbiosDumpKey, "smbios.bin");
    writer.setFile(recording::kCfgmgrRecordingKey, "cfgmgr.txt");
    writer.addRecorded("SMBIOS table", "RSMB", "smbios.bin")["bytes"] = 6;
    writer.addNotRead("PCI configuration space", "/sys/bus/pci/devices", "is empty");
    const json written = json::parse(writer.text());
    EXPECT_EQ(written["recorded"],
              json::parse(R"([{"source": "SMBIOS table", "from": "RSMB", "file": "smbios.bin",
                               "bytes": 6}])"));
    EXPECT_EQ(written["notRead"], writer.notRead());
    EXPECT_EQ(written["serials"], "blanked");

    recording::ManifestFiles files;
    std::string why;
    ASSERT_TRUE(recording::parseManifest(writer.text(), files, why)) << why;
    EXPECT_EQ(files.pciDump, "pci.txt");
    EXPECT_EQ(files.smbiosDump, "smbios.bin");
    EXPECT_EQ(files.cfgmgrRecording, "cfgmgr.txt");

    recording::ManifestFiles untouched;
    EXPECT_FALSE(recording::parseManifest(
        R"({"format": "dovozir machine recording 1",
            "files": {"cfgmgrRecording": "cfgmgr.txt", "pciDump": "a/b"}})",
        untouched, why));
    EXPECT_EQ(why, "\"files\".pciDump \"a/b\" is not the name of a file in the folder");
    EXPECT_EQ(untouched.cfgmgrRecording, "");
}

TEST(MachineRecording, AFolderInUseOrUnwritableIsRefused) {
    testsupport::ScratchDir dir;
    testsupport::writeFile(dir.file("file"), "x");
    std::filesystem::create_directory(dir.file("full"));
    testsupport::writeFile(dir.file("full") + "/kept", "mine");
    const std::pair<std::string, std::string> cases[] = {
        {dir.file("full"), "exists and is not empty"},
        {dir.file("file"), "exists and is not a folder"},
        {dir.file("file") + "/sub", "cannot be created"},
        {dir.file("missing") + "/sub", "cannot be created"},
    };
    for (const auto& [folder, why] : cases) {
        SCOPED_TRACE(folder);
        host::RecordRequest request;
        request.folder = folder;
        std::ostringstream out, err;
        EXPECT_EQ(host::recordMachine(request, out, err), host::kExitCannotRun);
        const std::string line = err.str();
        EXPECT_EQ(line.rfind("dovozir-host: --record: the folder " + folder + " " + why, 0), 0u)
            << line;
        EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1) << line;
        EXPECT_EQ(out.str(), "");
    }
    EXPECT_EQ(testsupport::readFile(dir.file("full") + "/kept"), "mine");
}

}  // namespace
