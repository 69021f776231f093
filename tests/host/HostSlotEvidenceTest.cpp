// The host's one list of the slots, as a user runs it: each slot with the library's reading
// and the firmware's beside it, and "unknown" with the reason wherever the library cannot
// tell or the two disagree, on the firmware table of tests/support/SlotEvidenceMachine.h,
// with a provider that conveys the firmware's usage and with one that does not.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "formats/machine/HardwareAccess.h"
#include "formats/machine/JsonDocument.h"
#include "providers/kovsys32/LiveSystemInformation.h"
#include "providers/machine/PciTopology.h"
#include "tests/host/HostProcess.h"
#include "tests/support/SlotEvidenceMachine.h"
#include "tests/support/SmbiosDumpBuilder.h"
#include "tests/support/TestEnvironment.h"

using nlohmann::json;
using testsupport::ScopedEnv;
using testsupport::ScratchDir;

namespace {

const char* usageName(std::uint32_t usage) {
    return usage == 4 ? "occupied" : usage == 3 ? "empty" : "unknown";
}

// The report's block of one slot: its line and the lines indented beneath it.
std::string slotBlock(const std::string& report, std::size_t slot) {
    const std::string head = "  slot " + std::to_string(slot) + ": ";
    std::size_t at = report.find(head);
    if (at == std::string::npos) return {};
    std::size_t end = at + head.size();
    while ((end = report.find('\n', end)) != std::string::npos &&
           report.compare(end + 1, 6, "      ") == 0)
        ++end;
    return report.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

struct HostRunOutput {
    json doc;
    std::string report;
};

HostRunOutput runHost(const ScratchDir& dir, std::vector<std::string> args) {
    args.insert(args.end(), {"--data-dir", dir.path()});
    HostRunOutput run;
    auto text = hosttest::runHost(args, dir.path());
    EXPECT_EQ(text.exitCode, 0) << text.err;
    run.report = text.out;
    args.push_back("--json");
    auto r = hosttest::runHost(args, dir.path());
    EXPECT_EQ(r.exitCode, 0) << r.err;
    run.doc = json::parse(r.out, nullptr, false);
    return run;
}

}  // namespace

TEST(HostSlotEvidence, OneListWithBothReadingsAndTheReasonForEachUnknown) {
#if defined(_WIN32)
    GTEST_SKIP() << "no hardware-access driver in the Windows build: PCI finds nothing";
#endif
    ScratchDir dir;
    ScopedEnv registry{"DOVOZIR_REGISTRY", dir.file("registry.reg")};
    testsupport::writeFile(dir.file("slots.json"), testsupport::slotEvidenceMachine().dump());
    HostRunOutput run = runHost(dir, {"--machine", dir.file("slots.json")});
    ASSERT_FALSE(run.doc.is_discarded());

    const auto cases = testsupport::slotEvidenceCases();
    const json& slots = run.doc["overview"]["slots"];
    ASSERT_EQ(slots.size(), cases.size()) << slots.dump(2);
    EXPECT_EQ(run.report.find("Slots as the firmware lists them"), std::string::npos);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        const json& v = slots[i];
        SCOPED_TRACE(c.slot.designation);
        EXPECT_EQ(v["usageName"], usageName(c.usage)) << "group 19's own reading";
        EXPECT_EQ(v["verdictName"], usageName(c.usage));
        ASSERT_TRUE(v["firmware"].is_object()) << v.dump(2);
        EXPECT_EQ(v["firmware"]["designation"], c.slot.designation);
        EXPECT_EQ(v["firmware"]["library"]["usageName"], usageName(c.usage));
        if (c.reason) {
            ASSERT_TRUE(v["reason"].is_string()) << v.dump(2);
            EXPECT_NE(v["reason"].get<std::string>().find(c.reason), std::string::npos)
                << v["reason"];
        } else {
            EXPECT_TRUE(v["reason"].is_null()) << v.dump(2);
        }

        // The report: the slot's line with the verdict, the firmware's reading and the
        // library's beneath it, and the reason where it is unknown.
        const std::string block = slotBlock(run.report, i + 1);
        const std::string line = block.substr(0, block.find('\n'));
        EXPECT_NE(line.find(std::string(", ") + usageName(c.usage)), std::string::npos) << block;
        EXPECT_NE(block.find("      firmware: \"" + c.slot.designation + "\" "), std::string::npos)
            << block;
        EXPECT_NE(block.find(std::string("      library:  ") + usageName(c.usage)),
                  std::string::npos)
            << block;
        if (c.reason)
            EXPECT_NE(block.find(std::string("      unknown: ")), std::string::npos) << block;
        else
            EXPECT_EQ(block.find("      unknown: "), std::string::npos) << block;
    }
}

TEST(HostSlotEvidence, AProviderThatDoesNotConveyTheFirmwaresUsageIsJudgedByTheHost) {
#if defined(_WIN32)
    GTEST_SKIP() << "no hardware-access driver in the Windows build: PCI finds nothing";
#endif
    // The library is given the block without the evidence mark; the host reads the same
    // firmware table from a dump, so it alone sees where the two disagree.
    const machine::JsonDocument hardware(testsupport::slotEvidenceHardware().dump());
    machine::HardwareAccessTopology topology(
        machine::parseHardwareAccess(hardware.root(), "hardwareAccess"));
    std::vector<std::uint8_t> block =
        *systemInformationFromSmbios(testsupport::slotEvidenceTable(), &topology).physicalSlots;
    const auto cases = testsupport::slotEvidenceCases();
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const std::size_t at = 10 + 19 * i;
        block[at] = block[at + 1] = block[at + 18] = 0;
    }
    ScratchDir dir;
    ScopedEnv registry{"DOVOZIR_REGISTRY", dir.file("registry.reg")};
    json machine = {
        {"systemInformation", {{"physicalSlots", {{"raw", testsupport::hexString(block)}}}}},
        {"hardwareAccess", testsupport::slotEvidenceHardware()}};
    testsupport::writeFile(dir.file("old.json"), machine.dump());
    testsupport::SmbiosTable table;
    table.bytes = testsupport::slotEvidenceTable();
    table.count = static_cast<unsigned>(cases.size() + 1);
    auto dump = testsupport::smbiosDumpFile(table, testsupport::EntryPoint::Smbios3);
    testsupport::writeFile(dir.file("dmi.bin"), std::string(dump.begin(), dump.end()));

    HostRunOutput run =
        runHost(dir, {"--machine", dir.file("old.json"), "--smbios", dir.file("dmi.bin")});
    ASSERT_FALSE(run.doc.is_discarded());
    const json& slots = run.doc["overview"]["slots"];
    ASSERT_EQ(slots.size(), cases.size()) << run.doc["overview"].dump(2);
    // The library's reading where the firmware contradicts it, and the host's verdict.
    const std::set<std::string> contradicted = {"TEMPLATEUSED", "HOSTBRIDGE", "BMCBRIDGE"};
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        const json& v = slots[i];
        SCOPED_TRACE(c.slot.designation);
        ASSERT_TRUE(v["firmware"].is_object()) << v.dump(2);
        if (!contradicted.count(c.slot.designation)) continue;
        EXPECT_NE(v["usageName"], "unknown") << "the library read it by itself";
        EXPECT_EQ(v["verdictName"], "unknown");
        ASSERT_TRUE(v["reason"].is_string()) << v.dump(2);
        EXPECT_NE(v["reason"].get<std::string>().find(c.reason), std::string::npos) << v["reason"];
        EXPECT_EQ(v["firmware"]["agree"], false);
        const std::string block = slotBlock(run.report, i + 1);
        EXPECT_NE(block.find(", unknown"), std::string::npos) << block;
        EXPECT_NE(block.find(std::string("      library:  ") + v["usageName"].get<std::string>()),
                  std::string::npos)
            << block;
        EXPECT_NE(block.find("      unknown: "), std::string::npos) << block;
    }
    // Where they agree, the view says what the library says.
    EXPECT_EQ(slots[0]["verdictName"], "occupied");
    EXPECT_EQ(slots[1]["verdictName"], "empty");
}
