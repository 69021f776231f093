// Every PCI function the host finds, through the host as a child process: those the packet
// holds and those beyond the format alike, in the JSON document, the report and the metrics,
// each marked and, beyond the format, with the reason; functions of every PCI domain, from a
// machine file, a PCI dump and a configuration-manager recording.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/host/HostProcess.h"
#include "tests/host/InventorySchema.h"
#include "tests/prometheus/PrometheusCheck.h"
#include "tests/support/TestEnvironment.h"

using nlohmann::json;
using testsupport::joinPath;
using testsupport::ScopedEnv;
using testsupport::ScratchDir;

namespace {

std::string example(const char* folder, const std::string& name) {
    return joinPath(joinPath(joinPath(testsupport::sourceDir(), "examples"), folder), name);
}

// One function of a `lspci -D -xxx` dump: its line and 256 bytes of configuration space, of
// which only the identity, the class code and the header type are not 0.
std::string dumpFunction(const std::string& address, std::uint16_t vendor, std::uint16_t device,
                         std::uint32_t classCode, std::uint8_t headerType = 0) {
    std::uint8_t config[256] = {};
    config[0] = vendor & 0xFF;
    config[1] = vendor >> 8;
    config[2] = device & 0xFF;
    config[3] = device >> 8;
    config[9] = classCode & 0xFF;
    config[10] = (classCode >> 8) & 0xFF;
    config[11] = (classCode >> 16) & 0xFF;
    config[0x0E] = headerType;
    std::string text = address + " Example device\n";
    for (int line = 0; line < 16; ++line) {
        char offset[8];
        std::snprintf(offset, sizeof offset, "%02x:", line * 16);
        text += offset;
        for (int i = 0; i < 16; ++i) {
            char byte[4];
            std::snprintf(byte, sizeof byte, " %02x", config[line * 16 + i]);
            text += byte;
        }
        text += '\n';
    }
    return text + '\n';
}

struct Marked {
    bool inLibraryData;
    std::string reason;  // empty when held
    bool operator==(const Marked&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Marked& m) {
    return out << (m.inLibraryData ? "held" : "beyond: " + m.reason);
}

using ByAddress = std::map<std::string, Marked>;

// The document's pciFunctions, by `lspci -D` address.
ByAddress documentFunctions(const json& doc) {
    ByAddress out;
    for (const auto& f : doc["pciFunctions"]["functions"])
        out[f["address"]] = {f["inLibraryData"].get<bool>(),
                             f["reason"].is_string() ? f["reason"].get<std::string>() : ""};
    return out;
}

// The metrics' dovozir_pci_function_info series, by `lspci -D` address.
ByAddress metricFunctions(const json& parsed) {
    ByAddress out;
    for (const auto& s : promtest::samples(parsed, "dovozir_pci_function_info"))
        out[s.labels.at("domain") + ":" + s.labels.at("bus") + ":" + s.labels.at("device") + "." +
            s.labels.at("function")] = {s.labels.at("in_library_data") == "true",
                                        s.labels.at("beyond_format_reason")};
    return out;
}

std::size_t packetFunctions(const json& doc) {
    std::size_t n = 0;
    for (const auto& p : doc["packets"])
        if (p["kind"] == "PCIInfo")
            for (const auto& bus : p["decoded"]["buses"]) n += bus["functions"].size();
    return n;
}

double beyondCount(const json& parsed) {
    auto count = promtest::samples(parsed, "dovozir_pci_functions_beyond_format");
    return count.size() == 1 ? count[0].value : -1;
}

struct Outputs {
    json doc;     // --json
    json parsed;  // the metrics of the same run
    std::string report;
};

// The inventory with `source` twice, into the same folder: the document with the metrics,
// then the text report.
Outputs inventory(const ScratchDir& dir, const std::vector<std::string>& source) {
    Outputs run;
    std::vector<std::string> args = {"--data-dir", dir.path(), "--json", "--prometheus",
                                     dir.file("m.prom")};
    args.insert(args.end(), source.begin(), source.end());
    auto json = hosttest::runHost(args, dir.path());
    EXPECT_EQ(json.exitCode, 0) << json.err;
    EXPECT_EQ(json.err, "");
    run.doc = json::parse(json.out, nullptr, false);
    run.parsed = promtest::parseFile(dir.file("m.prom"), dir.path());
    std::vector<std::string> text = {"--data-dir", dir.path()};
    text.insert(text.end(), source.begin(), source.end());
    auto report = hosttest::runHost(text, dir.path());
    EXPECT_EQ(report.exitCode, 0) << report.err;
    run.report = report.out;
    return run;
}

}  // namespace

// The example PCI Express workstation has 24 functions; 9 lie on buses above 4 (the four
// ports of two I350 NICs, an NVMe drive, the NIC behind port 3a:00.0 and the switch's ports).
TEST(EveryPciFunction, ThePcieWorkstationsMetricsListAll24AndCountThe9BeyondTheFormat) {
    ScratchDir dir;
    ScopedEnv registry{"DOVOZIR_REGISTRY", dir.file("registry.reg")};
    Outputs run = inventory(dir, {"--machine", example("machines", "pcie-workstation.json")});
    ASSERT_TRUE(run.parsed.is_object());
    promtest::expectMatchesJson(run.parsed, run.doc);
    EXPECT_INVENTORY_SCHEMA(run.doc.dump(), dir.path());

    const ByAddress metrics = metricFunctions(run.parsed);
    EXPECT_EQ(promtest::samples(run.parsed, "dovozir_pci_function_info").size(), 24u);
    EXPECT_EQ(metrics, documentFunctions(run.doc));
    std::map<std::string, std::string> beyond;
    for (const auto& [address, m] : metrics)
        if (!m.inLibraryData) beyond[address] = m.reason;
    EXPECT_EQ(beyond,
              (std::map<std::string, std::string>{{"0000:05:08.0", "bus 05 is beyond bus 04"},
                                                  {"0000:05:09.0", "bus 05 is beyond bus 04"},
                                                  {"0000:06:00.0", "bus 06 is beyond bus 04"},
                                                  {"0000:06:00.1", "bus 06 is beyond bus 04"},
                                                  {"0000:07:00.0", "bus 07 is beyond bus 04"},
                                                  {"0000:07:00.1", "bus 07 is beyond bus 04"},
                                                  {"0000:08:00.0", "bus 08 is beyond bus 04"},
                                                  {"0000:3a:00.0", "bus 3a is beyond bus 04"},
                                                  {"0000:3b:00.0", "bus 3b is beyond bus 04"}}));
    EXPECT_EQ(beyondCount(run.parsed), 9);
    EXPECT_EQ(packetFunctions(run.doc), 15u);
    EXPECT_EQ(run.doc["pciFunctions"]["count"], 24);
    EXPECT_EQ(run.doc["pciFunctions"]["inLibraryData"], 15);
    EXPECT_EQ(run.doc["pciFunctions"]["beyondFormat"], 9);

    // The README's first query: the machines holding device 8086:1521.
    std::size_t nicPorts = 0;
    for (const auto& s : promtest::samples(run.parsed, "dovozir_pci_function_info"))
        if (s.labels.at("vendor_id") == "8086" && s.labels.at("device_id") == "1521") ++nicPorts;
    EXPECT_EQ(nicPorts, 4u);

    EXPECT_NE(run.report.find("\n  9 of 24 beyond the library's data"), std::string::npos)
        << run.report;
    const auto at = run.report.find("\n  3b:00.0 Ethernet controller [0200]: ");
    ASSERT_NE(at, std::string::npos) << run.report;
    const std::string line = run.report.substr(at + 1, run.report.find('\n', at + 1) - at - 1);
    EXPECT_NE(line.find(" [14e4:165f]  [beyond the library's data: bus 3b is beyond bus 04]"),
              std::string::npos)
        << line;
}

// A dump of a machine whose functions lie in domain 0001, alone or beside domain 0000: the
// library sees domain 0 only, so the others are beyond the format, and said so everywhere.
// The same bus, device and function in both domains are two functions, not one.
TEST(EveryPciFunction, FunctionsOfAnotherDomainInADumpAreListedBeyondTheFormat) {
    const std::string other = "domain 0001 is beyond domain 0000";
    const std::string domainOne = dumpFunction("0001:00:00.0", 0x8086, 0x2020, 0x060000) +
                                  dumpFunction("0001:3a:00.0", 0x8086, 0x2030, 0x060400, 1) +
                                  dumpFunction("0001:3b:00.0", 0x8086, 0x1521, 0x020000, 0x80) +
                                  dumpFunction("0001:3b:00.1", 0x8086, 0x1521, 0x020000, 0x80);
    struct Case {
        const char* name;
        std::string dump;
        ByAddress expected;
        std::size_t inPacket;
    };
    const std::vector<Case> cases = {
        {"domain 0001 alone",
         domainOne,
         {{"0001:00:00.0", {false, other}},
          {"0001:3a:00.0", {false, other}},
          {"0001:3b:00.0", {false, other}},
          {"0001:3b:00.1", {false, other}}},
         0},
        {"domains 0000 and 0001",
         dumpFunction("0000:00:00.0", 0x8086, 0x29c0, 0x060000) +
             dumpFunction("0000:00:1f.0", 0x8086, 0x2918, 0x060100) + domainOne,
         {{"0000:00:00.0", {true, ""}},
          {"0000:00:1f.0", {true, ""}},
          {"0001:00:00.0", {false, other}},
          {"0001:3a:00.0", {false, other}},
          {"0001:3b:00.0", {false, other}},
          {"0001:3b:00.1", {false, other}}},
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        ScopedEnv registry{"DOVOZIR_REGISTRY", dir.file("registry.reg")};
        testsupport::writeFile(dir.file("pci.txt"), c.dump);
        Outputs run = inventory(dir, {"--pci-dump", dir.file("pci.txt")});
        ASSERT_TRUE(run.doc.is_object());
        ASSERT_TRUE(run.parsed.is_object());
        EXPECT_INVENTORY_SCHEMA(run.doc.dump(), dir.path());
        promtest::expectMatchesJson(run.parsed, run.doc);

        EXPECT_EQ(documentFunctions(run.doc), c.expected);
        EXPECT_EQ(metricFunctions(run.parsed), c.expected);
        EXPECT_EQ(packetFunctions(run.doc), c.inPacket);
        EXPECT_EQ(beyondCount(run.parsed), 4);
        EXPECT_EQ(run.doc["pciFunctions"]["source"], "the PCI dump " + dir.file("pci.txt"));
        for (const auto& f : run.doc["beyondFormat"]["functions"]) {
            EXPECT_EQ(f["domain"], 1) << f.dump();
            EXPECT_EQ(f["address"].get<std::string>().rfind("0001:", 0), 0u) << f.dump();
        }
        // Domain 0001's 00:00.0 is its own function, beside domain 0000's.
        for (const auto& s : promtest::samples(run.parsed, "dovozir_pci_function_info"))
            if (s.labels.at("bus") == "00" && s.labels.at("device") == "00") {
                EXPECT_EQ(s.labels.at("device_id"),
                          s.labels.at("domain") == "0001" ? "2020" : "29c0");
            }

        EXPECT_NE(run.report.find("  left out of the library's data: 1 on bus 0001:00, 1 on bus "
                                  "0001:3a, 2 on bus 0001:3b\n"),
                  std::string::npos)
            << run.report;
        const auto at = run.report.find("\n  0001:3b:00.1 Ethernet controller [0200]: ");
        ASSERT_NE(at, std::string::npos) << run.report;
        const std::string line = run.report.substr(at + 1, run.report.find('\n', at + 1) - at - 1);
        const std::string marked = " [8086:1521]  [beyond the library's data: " + other + "]";
        EXPECT_EQ(line.substr(line.size() - std::min(line.size(), marked.size())), marked) << line;
    }
}

// A configuration-manager recording names a function's segment in the upper bits of its bus
// number: segment 1's functions are listed, beyond the format, beside segment 0's.
TEST(EveryPciFunction, ARecordingsSegmentsAreListedAsDomains) {
    ScratchDir dir;
    ScopedEnv registry{"DOVOZIR_REGISTRY", dir.file("registry.reg")};
    testsupport::writeFile(dir.file("two-segments.cfgmgr"),
                           "dovozir configuration-manager recording 1\n"
                           "[PCI\\VEN_8086&DEV_29C0&SUBSYS_00000000&REV_02\\3&1&0&00]\n"
                           "HardwareID=PCI\\VEN_8086&DEV_29C0&SUBSYS_00000000&REV_02\n"
                           "CompatibleID=PCI\\VEN_8086&CC_060000\n"
                           "BusNumber=0\n"
                           "Address=0x00000000\n"
                           "[PCI\\VEN_8086&DEV_1521&SUBSYS_00011028&REV_01\\4&2&0&00]\n"
                           "HardwareID=PCI\\VEN_8086&DEV_1521&SUBSYS_00011028&REV_01\n"
                           "CompatibleID=PCI\\VEN_8086&CC_020000\n"
                           "BusNumber=0x13b\n"
                           "Address=0x00000001\n");
    Outputs run = inventory(dir, {"--cfgmgr", dir.file("two-segments.cfgmgr")});
    ASSERT_TRUE(run.parsed.is_object());
    EXPECT_INVENTORY_SCHEMA(run.doc.dump(), dir.path());
    promtest::expectMatchesJson(run.parsed, run.doc);
    const ByAddress expected = {{"0000:00:00.0", {true, ""}},
                                {"0001:3b:00.1", {false, "domain 0001 is beyond domain 0000"}}};
    EXPECT_EQ(documentFunctions(run.doc), expected);
    EXPECT_EQ(metricFunctions(run.parsed), expected);
    EXPECT_EQ(packetFunctions(run.doc), 1u);
    EXPECT_EQ(beyondCount(run.parsed), 1);
    for (const auto& f : run.doc["pciFunctions"]["functions"])
        if (f["domain"] == 1) {
            EXPECT_EQ(f["subsystemVendorId"], 0x1028) << f.dump();
            EXPECT_EQ(f["subsystemId"], 0x0001) << f.dump();
            EXPECT_EQ(f["revisionId"], 1) << f.dump();
        }
}
