// The "PCIInfo" gatherer through the built library, as the host drives it, on simulated
// machines: the bus scan and its stop rules (seen in the packet and in the driver trace),
// the packet's bytes, the DMI rows of group 36 and the DMI-driven request.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "tests/pci/PciMachine.h"
#include "tests/support/MessageText.h"

using nlohmann::json;
using pcitest::function;
using pcitest::PciMachine;
using pcitest::pciMachine;
using pcitest::Probe;

namespace {

// The ASSERT macros return from the function they stand in, so this has to be a macro used
// directly in a test body; in a helper they would end the helper alone. It expands to two
// statements, so it cannot be the unbraced body of an if or a loop.
#define LOAD(run)                             \
    ASSERT_TRUE((run).ok()) << (run).error(); \
    ASSERT_EQ((run).update(), 1)

// Keeps the trace order, so back() of the result is the last probe made on that bus.
std::vector<Probe> onBus(const std::vector<Probe>& probes, std::uint32_t bus) {
    std::vector<Probe> out;
    for (const Probe& p : probes)
        if (p.bus == bus) out.push_back(p);
    return out;
}

std::vector<int> deviceNumbers(const json& bus) {
    std::vector<int> out;
    for (const auto& f : bus["functions"]) out.push_back(f["deviceNumber"].get<int>());
    return out;
}

}  // namespace

// Bus 0 offers sixteen functions with device IDs 0x1000 to 0x100F, one more than a bus keeps, so
// the dropped one can be recognised by its ID. The function on bus 1 shows that a full bus ends
// only its own part of the scan.
TEST(PciScan, ABusKeepsItsFirstFifteenFunctionsAndIsProbedNoFurther) {
    json functions = json::array();
    for (int d = 0; d < 16; ++d)
        functions.push_back(function(0, d, 0, 0x8086, static_cast<std::uint16_t>(0x1000 + d), 2));
    functions.push_back(function(1, 4, 0, 0x10EC, 0x8139, 2));
    PciMachine run(pciMachine(functions));
    LOAD(run);

    json p = run.packetJson();
    ASSERT_TRUE(p["valid"].get<bool>()) << p.dump();
    EXPECT_EQ(p["lastBus"], 1);
    EXPECT_EQ(p["buses"][0]["deviceCount"], 15);
    std::vector<int> expected;
    for (int d = 0; d < 15; ++d) expected.push_back(d);
    EXPECT_EQ(deviceNumbers(p["buses"][0]), expected);
    EXPECT_EQ(p["buses"][1]["deviceCount"], 1);

    // The fifteenth function is device 14 function 0; nothing after it is probed on bus 0,
    // and the scan goes on with bus 1.
    auto bus0 = onBus(run.probes(), 0);
    // Devices 0 to 13 take eight probes each, 112 in all, and device 14 takes one more: 113.
    ASSERT_EQ(bus0.size(), 14u * 8 + 1);
    EXPECT_EQ(bus0.back(), (Probe{0, 14, 0}));
    EXPECT_FALSE(onBus(run.probes(), 1).empty());

    ASSERT_EQ(run.fillDmi(36), 1);
    auto rows = run.pciRows();
    ASSERT_EQ(rows.size(), 16u);  // 15 of bus 0, 1 of bus 1: rows 0 to 15
    EXPECT_EQ(rows.rbegin()->first, 15);
    // Row numbers run on across buses, so row 15 follows the fifteen rows of bus 0 and holds the
    // single function of bus 1.
    EXPECT_EQ(rows[15].attributes[6].integer, 1u);
    // Attribute 5 is the device ID as text; "100F" would be the sixteenth function of bus 0. The
    // at() call throws on a row without that attribute, which also fails the test.
    for (const auto& [row, r] : rows) EXPECT_NE(r.attributes.at(5).text, "100F") << row;
}

TEST(PciScan, FindsFunctionsAtDevice31AndAtFunction7) {
    PciMachine run(pciMachine(json::array({
        function(0, 0, 0, 0x8086, 0x7190, 6),
        function(0, 9, 7, 0x8086, 0x7113, 6, 0x80),  // function 7 without a function 0
        function(0, 31, 0, 0x8086, 0x2440, 6, 1),
        function(0, 31, 7, 0x8086, 0x2447, 6, 4, 1),
    })));
    LOAD(run);

    json p = run.packetJson();
    ASSERT_EQ(p["buses"][0]["deviceCount"], 4);
    // Device 31 is listed twice because functions 0 and 7 each get a record of their own with the
    // same device number. The device ID checked next tells that the fourth record is function 7.
    EXPECT_EQ(deviceNumbers(p["buses"][0]), (std::vector<int>{0, 9, 31, 31}));
    EXPECT_EQ(p["buses"][0]["functions"][3]["deviceId"], 0x2447);
    EXPECT_EQ(p["buses"][0]["functions"][3]["progIf"], 1);
    // The last probe of bus 0 is device 31 function 7: every number is tried.
    auto bus0 = onBus(run.probes(), 0);
    EXPECT_EQ(bus0.size(), 32u * 8);
    EXPECT_EQ(bus0.back(), (Probe{0, 31, 7}));

    ASSERT_EQ(run.fillDmi(36), 1);
    auto rows = run.pciRows();
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[1].attributes[7].text, "0009");
    // Numbers stored as text have four upper-case hexadecimal digits, so device 31 reads "001F".
    EXPECT_EQ(rows[3].attributes[7].text, "001F");
}

TEST(PciScan, ASingleFunctionDeviceAnsweringOnAllEightNumbersGivesEightRecords) {
    json functions = json::array();
    // The eight entries differ in their function number alone, as when a device ignores that
    // number and answers to each of them.
    for (int f = 0; f < 8; ++f) functions.push_back(function(0, 2, f, 0x1013, 0x00B8, 3));
    PciMachine run(pciMachine(functions));
    LOAD(run);

    json p = run.packetJson();
    ASSERT_EQ(p["buses"][0]["deviceCount"], 8);
    for (const auto& f : p["buses"][0]["functions"]) {
        EXPECT_EQ(f["deviceNumber"], 2);
        EXPECT_EQ(f["vendorId"], 0x1013);
        EXPECT_EQ(f["headerType"], 0);  // says single-function; every number is probed anyway
    }
}

// The machine has buses 0 and 2 only, so the gap at bus 1 separates "this bus is missing" from
// "the scan is over".
TEST(PciScan, AMissingBusOneDoesNotStopTheLaterBuses) {
    PciMachine run(pciMachine(
        json::array({function(0, 0, 0, 0x8086, 0x7190, 6), function(2, 1, 0, 0x10B7, 0x9055, 2)}),
        json{{"buses", {0, 2}}}));
    LOAD(run);

    auto probes = run.probes();
    // A missing bus answers length 0 on its first probe, which ends that bus.
    EXPECT_EQ(onBus(probes, 1), (std::vector<Probe>{{1, 0, 0}}));
    // Bus 2 has nothing at device 0, yet all 256 of its positions are probed: an empty position,
    // unlike a missing bus, does not end the bus.
    EXPECT_EQ(onBus(probes, 2).size(), 32u * 8);
    EXPECT_EQ(onBus(probes, 3), (std::vector<Probe>{{3, 0, 0}}));
    EXPECT_EQ(onBus(probes, 4), (std::vector<Probe>{{4, 0, 0}}));

    json p = run.packetJson();
    ASSERT_TRUE(p["valid"].get<bool>()) << p.dump();
    EXPECT_EQ(p["lastBus"], 2);
    // The missing bus keeps an empty block in the packet, so a position in "buses" still equals
    // the bus number.
    ASSERT_EQ(p["buses"].size(), 3u);
    EXPECT_EQ(p["buses"][1]["deviceCount"], 0);
    EXPECT_EQ(p["buses"][2]["busNumber"], 2);
    EXPECT_EQ(p["buses"][2]["deviceCount"], 1);

    ASSERT_EQ(run.fillDmi(36), 1);
    auto rows = run.pciRows();
    // An empty bus takes no row, so row 1 belongs to bus 2 here; the bus has to be read from
    // attribute 6 and cannot be worked out from the row number.
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].attributes[6].integer, 0u);
    EXPECT_EQ(rows[1].attributes[6].integer, 2u);
    EXPECT_EQ(rows[1].attributes[4].text, "10B7");
}

// Both cases put a function on bus 1 as well. It must stay unseen, because a failure on the very
// first probe is taken as a machine without PCI, while a missing later bus is merely passed over.
TEST(PciScan, NoBusZeroMeansNoPciAndNoFurtherProbes) {
    struct Case {
        const char* what;
        json extra;
    } cases[] = {
        {"the first probe fails",
         json{{"failing", {{{"bus", 0}, {"device", 0}, {"function", 0}}}}}},
        {"bus 0 does not exist", json{{"buses", {1}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PciMachine run(pciMachine(json::array({function(0, 0, 0, 0x8086, 0x7190, 6),
                                               function(1, 0, 0, 0x8086, 0x7191, 6, 4)}),
                                  c.extra));
        LOAD(run);
        EXPECT_EQ(run.probes(), (std::vector<Probe>{{0, 0, 0}}));
        // A length of 0 is how a caller learns that there is no packet; FillDataBuf returns 1 even
        // then, as checked below.
        EXPECT_EQ(run.vuzi().GetDataBufLen(run.index(), nullptr, 0), 0u);
        std::int32_t result = 0;
        auto buffer = run.packet(0x5A, &result);
        EXPECT_EQ(result, 1);
        // The fill value is not zero, so a buffer that had merely been cleared would be noticed
        // too.
        EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](auto b) { return b == 0x5A; }));
        EXPECT_EQ(run.fillDmi(36), 0);  // the placeholder row
        auto rows = run.pciRows();
        ASSERT_EQ(rows.size(), 1u);
        // The placeholder sits in row 1, whereas device rows start at 0.
        EXPECT_EQ(rows.begin()->first, 1);
    }
}

// The function on bus 0 is there to be found, so the empty result can come only from the failed
// open.
TEST(PciScan, ADriverThatCannotBeOpenedLeavesNoData) {
    // On Windows the device is unavailable and KOVRDX.DLL, standing in, refuses as well.
    json machine = pciMachine(json::array({function(0, 0, 0, 0x8086, 0x7190, 6)}));
    machine["hardwareAccess"]["available"] = false;
    PciMachine run(machine);
    LOAD(run);
    EXPECT_EQ(run.vuzi().GetDataBufLen(run.index(), nullptr, 0), 0u);
    std::int32_t result = 0;
    auto buffer = run.packet(0x5A, &result);
    EXPECT_EQ(result, 1);
    EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](auto b) { return b == 0x5A; }));
    EXPECT_EQ(run.fillDmi(36), 0);
    // The open fails before any query is sent; in the test above, one probe was still made.
    EXPECT_TRUE(run.probes().empty());
    auto rows = run.pciRows();
    ASSERT_EQ(rows.size(), 1u);
    // The placeholder carries 0xFFFFFFFF as its bus number, which no scanned bus can have.
    EXPECT_EQ(rows[1].attributes[6].integer, 0xFFFFFFFFu);
}

TEST(PciPacket, WritesHeaderAndCountedRecordsOnlyAndLeavesTheRestAsTheCallerHadIt) {
    json first = function(0, 0, 0, 0x8086, 0x7190, 6, 0, 0, 3);
    // Each header field gets a value of its own where it can, so that two swapped fields would
    // show in the byte comparison below.
    first.update({{"command", 0x0106},
                  {"status", 0x2210},
                  {"cacheLineSize", 8},
                  {"latencyTimer", 0x40},
                  {"bist", 0x80},
                  {"romBase", 0x000C8001},
                  {"interruptLine", 11},
                  {"interruptPin", 1},
                  {"minGrant", 2},
                  {"maxLatency", 3}});
    json second = function(0, 7, 1, 0x8086, 0x7111, 1, 1, 0x80, 1);
    second["headerType"] = 0x80;
    PciMachine run(pciMachine(json::array({first, second})));
    LOAD(run);

    // The length is fixed, whatever was found: a 30-byte header and five bus blocks of 4 + 15 * 36
    // = 544 bytes give 30 + 5 * 544 = 2750.
    EXPECT_EQ(run.vuzi().GetDataBufLen(run.index(), nullptr, 0), 2750u);
    EXPECT_EQ(run.vuzi().GetUniquePacketID(run.index()), 0x10203059u);
    std::int32_t result = 0;
    auto p = run.packet(0xA5, &result);
    ASSERT_EQ(result, 1);
    // Values are stored low byte first, and fields that are one byte in the input, such as the
    // latency timer 0x40, take two bytes here. Of romBase 0x000C8001 only the low 16 bits appear,
    // as 01 80.
    const std::vector<std::uint8_t> head = {
        0xBE, 0x0A, 0x00, 0x00,                                      // 2750
        0x59, 0x30, 0x20, 0x10,                                      // packet ID
        0x00, 0x00, 0x00, 0x00,                                      // 0
        0x01, 0x00,                                                  // PCI present
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // 14 to 23
        0x00, 0x00,                                                  // last bus 0
        0x00, 0x00, 0x00, 0x00,                                      // 26 to 29
        0x00, 0x00,                                                  // block 0: bus 0
        0x02, 0x00,                                                  // two functions
        // record 0
        0x86, 0x80, 0x90, 0x71, 0x06, 0x01, 0x10, 0x22, 0x03, 0x00, 0x06, 0x00, 0x00, 0x00, 0x00,
        0x00, 0x08, 0x00, 0x40, 0x00, 0x00, 0x00, 0x80, 0x00, 0x00, 0x00, 0x01, 0x80, 0x0B, 0x00,
        0x01, 0x00, 0x02, 0x00, 0x03, 0x00,
        // record 1: base class 1, sub-class 1, programming interface 0x80, device 7
        0x86, 0x80, 0x11, 0x71, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x01, 0x00, 0x80,
        0x00, 0x00, 0x00, 0x00, 0x00, 0x80, 0x00, 0x00, 0x00, 0x07, 0x00, 0x00, 0x00, 0x00, 0x00,
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    // Guards the table itself: a byte lost while editing it would otherwise look like a fault in
    // the packet. The sum is 106, the number of bytes compared next.
    ASSERT_EQ(head.size(), 30u + 4 + 2 * 36);
    EXPECT_EQ(std::vector<std::uint8_t>(p.begin(), p.begin() + 106), head);
    // The unused thirteen records of bus 0 and the blocks of buses 1 to 4 must still hold the fill
    // value. ASSERT stops at the first stray byte, so one fault does not print thousands of lines.
    for (std::size_t i = 106; i < p.size(); ++i)
        ASSERT_EQ(p[i], 0xA5) << "byte " << i << " should not have been written";
}

// The five functions cover the combinations of vendor and class text: both, vendor alone, class
// alone, neither, and class alone again with a different class.
TEST(PciDmi, DescriptionsComeFromTheVendorAndClassTables) {
    PciMachine run(pciMachine(json::array({
        function(0, 0, 0, 0x8086, 0x71A0, 6, 0, 0, 3),     // known vendor, host bridge
        function(0, 1, 0, 0x8086, 0x7111, 1, 1, 0x8A),     // known vendor, key 0x018A unlisted
        function(0, 2, 0, 0x1AF4, 0x1000, 0x0C, 3, 0x30),  // vendor without a row, class 0x0C
        function(0, 3, 0, 0x1AF4, 0x1001, 1, 1, 0x8A),     // neither
        function(0, 4, 0, 0x1009, 0x0001, 6, 4),           // vendor without a row, PCI bridge
    })));
    LOAD(run);
    ASSERT_EQ(run.fillDmi(36), 1);

    const std::string intel = testsupport::messageText(31272);
    const std::string hostBridge = testsupport::messageText(1584);
    const std::string laterClass = testsupport::messageText(5067);
    const std::string pciBridge = testsupport::messageText(1588);
    // If a text came back empty, the expected descriptions would shrink to blanks, and the
    // comparisons below could pass without a description having been looked up.
    ASSERT_FALSE(intel.empty());
    ASSERT_FALSE(hostBridge.empty());
    ASSERT_FALSE(laterClass.empty());
    ASSERT_FALSE(pciBridge.empty());

    auto rows = run.pciRows();
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows[0].attributes[3].text, intel + " " + hostBridge);
    // The space after the vendor text stays even when no class text follows. A class text without
    // a vendor, as in row 2, gets no space in front.
    EXPECT_EQ(rows[1].attributes[3].text, intel + " ");
    EXPECT_EQ(rows[2].attributes[3].text, laterClass);
    EXPECT_EQ(rows[3].attributes[3].text, "");
    EXPECT_EQ(rows[4].attributes[3].text, pciBridge);

    // The other attributes of a device row, and the row index (attribute 1 is the key).
    const auto& r0 = rows[0];
    EXPECT_EQ(r0.expiry, 0xFFFFFFFFu);
    ASSERT_EQ(r0.attributes.size(), 8u);
    EXPECT_EQ(r0.attributes.at(1).type, 5);
    EXPECT_EQ(r0.attributes.at(1).integer, 0u);
    EXPECT_EQ(r0.attributes.at(2).type, 8);
    EXPECT_EQ(r0.attributes.at(2).text, "0006");
    EXPECT_EQ(r0.attributes.at(4).text, "8086");
    EXPECT_EQ(r0.attributes.at(5).text, "71A0");
    EXPECT_EQ(r0.attributes.at(6).type, 5);
    EXPECT_EQ(r0.attributes.at(6).integer, 0u);
    EXPECT_EQ(r0.attributes.at(7).text, "0000");
    EXPECT_EQ(r0.attributes.at(8).text, "0003");
    EXPECT_EQ(rows[2].attributes.at(2).text, "000C");
    // Tags and row numbers agree because attribute 1 counts from 0 just as the rows do.
    EXPECT_EQ(run.pciRowIndex(),
              (std::map<std::uint16_t, std::uint16_t>{{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}}));
}

TEST(PciDmi, OtherGroupsGetThePlaceholderRowUntilTheRefreshFlagIsSet) {
    PciMachine run(pciMachine(json::array(
        {function(0, 0, 0, 0x8086, 0x7190, 6), function(0, 1, 0, 0x8086, 0x7191, 6, 4)})));
    LOAD(run);

    // The request names group 35, but the placeholder is written to group 36, which is the group
    // pciRows() reads. The result 0 tells it apart from a fill with device rows.
    EXPECT_EQ(run.fillDmi(35), 0);
    auto rows = run.pciRows();
    ASSERT_EQ(rows.size(), 1u);
    // Checked first because operator[] on the map would quietly create an empty row 1.
    ASSERT_TRUE(rows.count(1));
    const auto& placeholder = rows[1].attributes;
    ASSERT_EQ(placeholder.size(), 8u);
    EXPECT_EQ(placeholder.at(1).integer, 1u);
    for (std::uint16_t id : {2, 3, 4, 5, 7, 8}) {
        EXPECT_EQ(placeholder.at(id).type, 8) << id;
        EXPECT_EQ(placeholder.at(id).text, "") << id;
    }
    EXPECT_EQ(placeholder.at(6).type, 5);
    EXPECT_EQ(placeholder.at(6).integer, 0xFFFFFFFFu);

    // Group 36 writes the device rows 0 and 1; row 1 takes the second function's values.
    EXPECT_EQ(run.fillDmi(36), 1);
    rows = run.pciRows();
    ASSERT_EQ(rows.size(), 2u);
    // The device row replaces the placeholder under the same number 1, so nothing of the earlier
    // answer, such as its bus 0xFFFFFFFF, may remain.
    EXPECT_EQ(rows[1].attributes[1].integer, 1u);
    EXPECT_EQ(rows[1].attributes[5].text, "7191");
    EXPECT_EQ(rows[1].attributes[6].integer, 0u);

    // Once the refresh flag is set, any group is answered with the device rows.
    run.vuzi().FlagDMIRefresh(0);
    EXPECT_EQ(run.fillDmi(35), 1);
    std::uint32_t flags = 0;
    // Asking about group 35 now sets the gatherer's bit 0x10; without the refresh flag, it leaves
    // the flags untouched.
    run.vuzi().FlagDMIUpdates(run.index(), 35, 0, &flags);
    EXPECT_EQ(flags, 0x10u);
}

TEST(PciDmi, ADmiDrivenRequestForGroup36StepByStep) {
    PciMachine run(pciMachine(json::array(
        {function(0, 0, 0, 0x8086, 0x7190, 6), function(0, 7, 0, 0x8086, 0x7110, 6, 1)})));
    // LOAD is not used here because it calls Update, and the test has to show that nothing is
    // scanned until DMIUpdate gets the right mask.
    ASSERT_TRUE(run.ok()) << run.error();
    const auto& v = run.vuzi();
    const std::uint32_t count = static_cast<std::uint32_t>(v.NumGatherers());

    // Which groups make the PCI gatherer flag itself.
    for (std::uint32_t group : {7u, 35u, 37u, 0u}) {
        // Starting from 0x1 shows both that no bit is added for these groups and that a bit
        // already set by someone else is kept.
        std::uint32_t flags = 0x1;
        EXPECT_EQ(v.FlagDMIUpdates(run.index(), group, 0, &flags), 1);
        EXPECT_EQ(flags, 0x1u) << group;
    }
    std::uint32_t layoutFlags = 0;
    // Group 19 is the layout gatherer's group, and a request for it flags the PCI gatherer as
    // well, since the layout rows are built from its devices.
    v.FlagDMIUpdates(run.index(), 19, 0, &layoutFlags);
    EXPECT_EQ(layoutFlags, 0x10u);

    // 1. Every gatherer is asked; only "PCIInfo" answers to group 36.
    std::uint32_t flags = 0;
    // All gatherers add to the same word, so the value 0x10 afterwards proves that no other
    // gatherer set a bit of its own.
    for (std::uint32_t i = 0; i < count; ++i) EXPECT_EQ(v.FlagDMIUpdates(i, 36, 0, &flags), 1);
    EXPECT_EQ(flags, 0x10u);
    EXPECT_TRUE(run.probes().empty()) << "nothing is scanned before the update";

    // A mask without its bit does not make it scan.
    EXPECT_EQ(v.DMIUpdate(run.index(), 0x2 | 0x4 | 0x8000), 1);
    EXPECT_TRUE(run.probes().empty());

    // 2. Every gatherer gets the mask; the PCI gatherer scans.
    for (std::uint32_t i = 0; i < count; ++i) EXPECT_EQ(v.DMIUpdate(i, flags), 1);
    EXPECT_EQ(run.probes().size(), 32u * 8 + 4);  // all of bus 0, one probe of each other bus

    // 3. The DMI rows.
    EXPECT_EQ(v.FillDMIInfo(run.index(), 36, 0, 0), 1);
    auto rows = run.pciRows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1].attributes[5].text, "7110");
    EXPECT_EQ(rows[1].attributes[7].text, "0007");

    // 4. The data buffer.
    EXPECT_EQ(v.GetDataBufLen(run.index(), nullptr, 0), 2750u);
    json p = run.packetJson();
    ASSERT_TRUE(p["valid"].get<bool>()) << p.dump();
    EXPECT_EQ(p["buses"][0]["deviceCount"], 2);
}

// Each case goes through a complete run with one valid function on bus 0, so it also shows that
// bad slot data does not disturb the bus inventory.
TEST(PciPhysicalSlots, ADamagedSlotBlockIsNotReadOutside) {
    // Raw blocks whose headers lead past their end. In the sanitizer build any read outside
    // the block the gatherer allocated ends the test.
    const struct {
        const char* what;
        const char* raw;
    } cases[] = {
        {"count 5 in a 12-byte block", "00 00 05 00 13 00 0a 00 00 00 01 02"},
        {"first entry far past the end", "00 00 01 00 13 00 ff 7f 00 00 00 00"},
        {"stride 0xFFFF",
         "00 00 02 00 ff ff 0a 00 00 00 "
         "01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f 10 11 12 13"},
        {"entry cut by the end", "00 00 01 00 13 00 0a 00 00 00 01 02 03 04 05"},
        {"shorter than its header", "00 00 03 00 13 00"},
        {"a single byte", "07"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        json machine = pciMachine(json::array({function(0, 0, 0, 0x8086, 0x7190, 6)}));
        machine["systemInformation"] = {{"physicalSlots", {{"raw", c.raw}}}};
        PciMachine run(machine);
        LOAD(run);
        std::size_t slotCalls = 0;
        // Counts only calls that passed a real buffer. Without this check the test would also pass
        // if the damaged block had never been requested.
        for (const auto& line : run.traceLines())
            if (line.rfind("SINF_GetPhysSlotConfig buffer=set", 0) == 0) ++slotCalls;
        EXPECT_EQ(slotCalls, 1u) << "the block was fetched";
        EXPECT_EQ(run.vuzi().GetDataBufLen(run.index(), nullptr, 0), 2750u);
        EXPECT_EQ(run.packetJson()["buses"][0]["deviceCount"], 1);
    }
}

// LOAD updates the PCI gatherer first, because the layout gatherer can find only devices that have
// already been scanned.
TEST(PciAccessors, TheLayoutGathererFindsSlotDevicesThroughThem) {
    json machine = pciMachine(json::array({
        function(0, 0, 0, 0x8086, 0x7190, 6),
        function(0, 7, 0, 0x1AF4, 0x1000, 2),  // no vendor row: the class text alone
        function(1, 3, 0, 0x8086, 0x1229, 2),
    }));
    // Bit n of deviceMask stands for device n on the slot's bus: 1u << 7 matches the function at
    // bus 0, device 7. The second mask names devices 3 and 9, of which only 3 exists, so one match
    // is enough.
    machine["systemInformation"] = {
        {"physicalSlots",
         {{"entries",
           {
               {{"typeBits", 0x10}, {"pciBus", 0}, {"deviceMask", 1u << 7}},
               {{"typeBits", 0x10}, {"pciBus", 1}, {"deviceMask", (1u << 3) | (1u << 9)}},
               {{"typeBits", 0x10}, {"pciBus", 0}, {"deviceMask", 1u << 20}},  // nothing there
               {{"typeBits", 0x10}, {"pciBus", 0xFFFF}, {"deviceMask", 0xFFFFFFFFu}},
           }}}}};
    PciMachine run(machine);
    LOAD(run);
    int layout = run.indexOf("DetailedLayoutInfo");
    if (layout < 0) GTEST_SKIP() << "the layout gatherer is not in this library";
    const auto l = static_cast<std::uint32_t>(layout);
    ASSERT_EQ(run.vuzi().Init(l), 1);
    ASSERT_EQ(run.vuzi().FillDMIInfo(l, 19, 0, 0), 1);

    auto rows = run.rows(19);
    // One row per slot entry, numbered from 1 in the order of the entries above.
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[1].attributes[4].integer, 4u);
    EXPECT_EQ(rows[1].attributes[5].text, testsupport::messageText(1567));
    EXPECT_EQ(rows[2].attributes[4].integer, 4u);
    EXPECT_EQ(rows[2].attributes[5].text,
              testsupport::messageText(31272) + " " + testsupport::messageText(1567));
    // Attribute 4 separates three outcomes: 4 where a device was found, 3 where the bus was
    // scanned but device 20 is absent, and 2 for bus 0xFFFF, which is outside the scan.
    EXPECT_EQ(rows[3].attributes[4].integer, 3u);
    EXPECT_EQ(rows[4].attributes[4].integer, 2u) << "a bus the PCI gatherer never scans";
    EXPECT_EQ(rows[4].attributes[5].text, "");
}
