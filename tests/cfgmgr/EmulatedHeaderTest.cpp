// The configuration manager's view of PCI turned into emulated configuration headers: each
// case is a set of device nodes and the headers expected of them, byte by byte (every byte
// not listed must be 0), or the places that must be left out.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "base/ByteOrder.h"
#include "formats/cfgmgr/EmulatedPciHeader.h"
#include "formats/cfgmgr/PciIdentity.h"
#include "providers/kovrdx/CfgmgrPciSource.h"
#include "providers/kovrdx/RdxDevice.h"

using machine::PciAddress;

namespace {

PciAddress at(std::uint32_t bus, int device, int function) {
    PciAddress a;
    a.bus = bus;
    a.device = static_cast<std::uint8_t>(device);
    a.function = static_cast<std::uint8_t>(function);
    return a;
}

CfgmgrDevice node(std::vector<std::string> hardwareIds, std::vector<std::string> compatibleIds,
                  std::uint32_t bus, std::uint32_t device, std::uint32_t function) {
    CfgmgrDevice n;
    n.instanceId = hardwareIds.empty() ? "PCI\\NONE\\0" : hardwareIds.front() + "\\3&0&0";
    n.hardwareIds = std::move(hardwareIds);
    n.compatibleIds = std::move(compatibleIds);
    n.busNumber = bus;
    n.address = device << 16 | function;
    return n;
}

// The usual ID lists of a function, as Windows builds them from its header.
CfgmgrDevice typical(const std::string& ven, const std::string& dev, const std::string& subsys,
                     const std::string& rev, const std::string& cc, std::uint32_t bus,
                     std::uint32_t device, std::uint32_t function) {
    std::string base = "PCI\\VEN_" + ven + "&DEV_" + dev;
    return node({base + "&SUBSYS_" + subsys + "&REV_" + rev, base + "&SUBSYS_" + subsys,
                 base + "&CC_" + cc, base + "&CC_" + cc.substr(0, 4)},
                {base + "&REV_" + rev, base, "PCI\\VEN_" + ven + "&CC_" + cc,
                 "PCI\\VEN_" + ven + "&CC_" + cc.substr(0, 4), "PCI\\VEN_" + ven, "PCI\\CC_" + cc,
                 "PCI\\CC_" + cc.substr(0, 4)},
                bus, device, function);
}

// Non-zero bytes of an expected header: offset -> bytes from there.
using Bytes = std::map<std::size_t, std::vector<std::uint8_t>>;

struct Case {
    const char* name;
    std::vector<CfgmgrDevice> nodes;
    std::map<PciAddress, Bytes> expected;  // exactly these functions, with these bytes
};

void PrintTo(const Case& c, std::ostream* out) {
    *out << c.name;
}

CfgmgrDevice with(CfgmgrDevice n, void (*change)(CfgmgrDevice&)) {
    change(n);
    return n;
}

std::vector<Case> cases() {
    std::vector<Case> c;
    c.push_back({"FullIdsWithSubsystemAndRevision",
                 {typical("8086", "1E31", "844D1043", "04", "0C0330", 0, 20, 0)},
                 {{at(0, 20, 0),
                   {{0x00, {0x86, 0x80, 0x31, 0x1E}},
                    {0x08, {0x04, 0x30, 0x03, 0x0C}},
                    {0x2C, {0x43, 0x10, 0x4D, 0x84}}}}}});
    c.push_back({"NoSubsystemNoRevision",
                 {node({"PCI\\VEN_10EC&DEV_8139&CC_020000"}, {}, 0, 9, 0)},
                 {{at(0, 9, 0), {{0x00, {0xEC, 0x10, 0x39, 0x81}}, {0x0B, {0x02}}}}}});
    c.push_back({"LowerCaseHexAndEnumerator",
                 {node({"pci\\ven_10de&dev_1c82&subsys_11bf1458&rev_a1&cc_030000"}, {}, 1, 0, 0)},
                 {{at(1, 0, 0),
                   {{0x00, {0xDE, 0x10, 0x82, 0x1C}},
                    {0x08, {0xA1, 0x00, 0x00, 0x03}},
                    {0x2C, {0x58, 0x14, 0xBF, 0x11}}}}}});
    c.push_back(
        {"TwoDigitClassCodeGivesTheBaseClassOnly",
         {node({"PCI\\VEN_1234&DEV_1111&REV_02", "PCI\\VEN_1234&DEV_1111&CC_03"}, {}, 0, 2, 0)},
         {{at(0, 2, 0), {{0x00, {0x34, 0x12, 0x11, 0x11}}, {0x08, {0x02, 0, 0, 0x03}}}}}});
    c.push_back({"FourDigitClassCodeLeavesTheProgrammingInterface",
                 {node({"PCI\\VEN_8086&DEV_7113&CC_0680"}, {}, 0, 7, 3)},
                 {{at(0, 7, 3), {{0x00, {0x86, 0x80, 0x13, 0x71}}, {0x0A, {0x80, 0x06}}}}}});
    c.push_back({"TheLongestClassCodeWinsWhereverItStands",
                 {node({"PCI\\VEN_8086&DEV_7111&CC_0101"}, {"PCI\\CC_01018A"}, 0, 7, 1)},
                 {{at(0, 7, 1), {{0x00, {0x86, 0x80, 0x11, 0x71}}, {0x09, {0x8A, 0x01, 0x01}}}}}});
    c.push_back({"MalformedPartsArePassedOverForLaterWellFormedOnes",
                 {node({"PCI\\VEN_808&DEV_12345&SUBSYS_1234&REV_4&CC_0C03X0",
                        "PCI\\VEN_8086&DEV_1C2D&REV_05&CC_0C0320", "USB\\VID_8086&PID_0024"},
                       {"PCI\\VEN_FFFF&DEV_0000&SUBSYS_00011028"}, 0, 29, 0)},
                 {{at(0, 29, 0),
                   {{0x00, {0x86, 0x80, 0x2D, 0x1C}},
                    {0x08, {0x05, 0x20, 0x03, 0x0C}},
                    {0x2C, {0x28, 0x10, 0x01, 0x00}}}}}});
    c.push_back(
        {"PciToPciBridgeHasHeaderTypeOneAndNoSubsystemInTheHeader",
         {typical("8086", "1E10", "844D1043", "C4", "060400", 0, 28, 0)},
         {{at(0, 28, 0),
           {{0x00, {0x86, 0x80, 0x10, 0x1E}}, {0x08, {0xC4, 0x00, 0x04, 0x06}}, {0x0E, {0x01}}}}}});
    c.push_back(
        {"CardBusBridgeHasHeaderTypeTwo",
         {node({"PCI\\VEN_104C&DEV_AC56&SUBSYS_00DE1014&REV_00", "PCI\\CC_060700"}, {}, 2, 0, 0)},
         {{at(2, 0, 0),
           {{0x00, {0x4C, 0x10, 0x56, 0xAC}}, {0x0A, {0x07, 0x06}}, {0x0E, {0x02}}}}}});
    c.push_back({"ABridgeClassOfTwoDigitsIsNoBridgeHeader",
                 {node({"PCI\\VEN_8086&DEV_1234&CC_06"}, {}, 0, 1, 0)},
                 {{at(0, 1, 0), {{0x00, {0x86, 0x80, 0x34, 0x12}}, {0x0B, {0x06}}}}}});
    c.push_back(
        {"EveryFunctionOfAMultiFunctionDeviceHasBitSeven",
         {typical("8086", "7110", "00000000", "02", "060100", 0, 7, 0),
          typical("8086", "7112", "00000000", "01", "0C0300", 0, 7, 2),
          typical("8086", "7113", "00000000", "02", "068000", 0, 7, 3),
          typical("8086", "1E10", "844D1043", "C4", "060400", 0, 28, 0),
          typical("8086", "1E12", "844D1043", "C4", "060400", 0, 28, 1),
          typical("9004", "8178", "78819004", "01", "010000", 0, 11, 0)},
         {{at(0, 7, 0),
           {{0x00, {0x86, 0x80, 0x10, 0x71}}, {0x08, {0x02, 0, 0x01, 0x06}}, {0x0E, {0x80}}}},
          {at(0, 7, 2),
           {{0x00, {0x86, 0x80, 0x12, 0x71}}, {0x08, {0x01, 0, 0x03, 0x0C}}, {0x0E, {0x80}}}},
          {at(0, 7, 3),
           {{0x00, {0x86, 0x80, 0x13, 0x71}}, {0x08, {0x02, 0, 0x80, 0x06}}, {0x0E, {0x80}}}},
          {at(0, 28, 0),
           {{0x00, {0x86, 0x80, 0x10, 0x1E}}, {0x08, {0xC4, 0, 0x04, 0x06}}, {0x0E, {0x81}}}},
          {at(0, 28, 1),
           {{0x00, {0x86, 0x80, 0x12, 0x1E}}, {0x08, {0xC4, 0, 0x04, 0x06}}, {0x0E, {0x81}}}},
          {at(0, 11, 0),
           {{0x00, {0x04, 0x90, 0x78, 0x81}},
            {0x08, {0x01, 0, 0, 0x01}},
            {0x2C, {0x04, 0x90, 0x81, 0x78}}}}}});
    c.push_back({"FunctionsOnEveryBusAndAtTheLastDeviceAndFunction",
                 {node({"PCI\\VEN_1000&DEV_0001"}, {}, 0, 31, 7),
                  node({"PCI\\VEN_1000&DEV_0002"}, {}, 3, 0, 0),
                  node({"PCI\\VEN_1000&DEV_0003"}, {}, 4, 1, 0),
                  node({"PCI\\VEN_1000&DEV_0004"}, {}, 5, 0, 0),
                  node({"PCI\\VEN_1000&DEV_0005"}, {}, 255, 2, 1)},
                 {{at(0, 31, 7), {{0x00, {0x00, 0x10, 0x01, 0x00}}}},
                  {at(3, 0, 0), {{0x00, {0x00, 0x10, 0x02, 0x00}}}},
                  {at(4, 1, 0), {{0x00, {0x00, 0x10, 0x03, 0x00}}}},
                  {at(5, 0, 0), {{0x00, {0x00, 0x10, 0x04, 0x00}}}},
                  {at(255, 2, 1), {{0x00, {0x00, 0x10, 0x05, 0x00}}}}}});
    c.push_back({"FunctionsOfOtherSegmentsAreLeftOut",
                 {node({"PCI\\VEN_8086&DEV_2021"}, {}, 0x100, 0, 0),
                  node({"PCI\\VEN_8086&DEV_2022"}, {}, 0x10003, 4, 0),
                  node({"PCI\\VEN_8086&DEV_2023"}, {}, 0x003, 4, 0)},
                 {{at(3, 4, 0), {{0x00, {0x86, 0x80, 0x23, 0x20}}}}}});
    c.push_back({"NodesWithoutIdentityOrPlaceAreLeftOut",
                 {with(node({"PCI\\VEN_8086&DEV_0001"}, {}, 0, 1, 0),
                       [](CfgmgrDevice& n) { n.busNumber.reset(); }),
                  with(node({"PCI\\VEN_8086&DEV_0002"}, {}, 0, 2, 0),
                       [](CfgmgrDevice& n) { n.address.reset(); }),
                  with(node({"PCI\\VEN_8086&DEV_0003"}, {}, 0, 3, 0),
                       [](CfgmgrDevice& n) { n.address = 32u << 16; }),
                  with(node({"PCI\\VEN_8086&DEV_0004"}, {}, 0, 4, 0),
                       [](CfgmgrDevice& n) { n.address = 4u << 16 | 8; }),
                  with(node({"PCI\\VEN_8086&DEV_0005"}, {}, 0, 5, 0),
                       [](CfgmgrDevice& n) { n.address = 0xFFFFFFFF; }),
                  with(node({"PCI\\VEN_8086&DEV_0006"}, {}, 0, 6, 0),
                       [](CfgmgrDevice& n) { n.present = false; }),
                  node({"PCI\\VEN_FFFF&DEV_FFFF"}, {}, 0, 8, 0),
                  node({"PCI\\DEV_1234&CC_0300"}, {}, 0, 9, 0),
                  node({"PCI\\VEN_1234&CC_0300"}, {}, 0, 10, 0), node({}, {}, 0, 12, 0),
                  node({"", "PCI\\", "PCI\\&&&", "PCI\\VEN_&DEV_", "ACPI\\VEN_8086&DEV_0013"}, {},
                       0, 13, 0),
                  node({"PCI\\VEN_8086&DEV_0014"}, {}, 0, 14, 0)},
                 {{at(0, 14, 0), {{0x00, {0x86, 0x80, 0x14, 0x00}}}}}});
    c.push_back({"OfTwoNodesAtOnePlaceTheFirstCounts",
                 {node({"PCI\\VEN_10B7&DEV_9055&REV_30"}, {}, 0, 12, 0),
                  node({"PCI\\VEN_10B7&DEV_9050&REV_00"}, {}, 0, 12, 0)},
                 {{at(0, 12, 0), {{0x00, {0xB7, 0x10, 0x55, 0x90}}, {0x08, {0x30}}}}}});
    c.push_back({"ResourcesGiveTheInterruptLineAndTheCommandBits",
                 {with(node({"PCI\\VEN_10B7&DEV_9055"}, {}, 0, 1, 0),
                       [](CfgmgrDevice& n) {
                           n.irqs = {11};
                           n.ports = {{0xE000, 0xE07F}};
                       }),
                  with(node({"PCI\\VEN_10B7&DEV_9056"}, {}, 0, 2, 0),
                       [](CfgmgrDevice& n) {
                           n.irqs = {0xFFFFFFFA, 256, 16};  // message-signalled first
                           n.memory = {{0xF7F00000, 0xF7F0FFFF}};
                       }),
                  with(node({"PCI\\VEN_10B7&DEV_9057"}, {}, 0, 3, 0),
                       [](CfgmgrDevice& n) {
                           n.irqs = {0xFFFFFFFE};
                           n.ports = {{0xD000, 0xD0FF}};
                           n.memory = {{0xFE000000, 0xFE0FFFFF}, {0xC0000000000, 0xC000FFFFFFF}};
                       })},
                 {{at(0, 1, 0), {{0x00, {0xB7, 0x10, 0x55, 0x90, 0x01}}, {0x3C, {11}}}},
                  {at(0, 2, 0), {{0x00, {0xB7, 0x10, 0x56, 0x90, 0x02}}, {0x3C, {16}}}},
                  {at(0, 3, 0), {{0x00, {0xB7, 0x10, 0x57, 0x90, 0x03}}}}}});
    return c;
}

std::vector<std::uint8_t> expand(const Bytes& parts) {
    std::vector<std::uint8_t> header(emulated::kHeaderSize, 0);
    for (const auto& [offset, bytes] : parts)
        for (std::size_t i = 0; i < bytes.size(); ++i) header.at(offset + i) = bytes[i];
    return header;
}

std::string place(const PciAddress& a) {
    return std::to_string(a.bus) + ":" + std::to_string(a.device) + "." +
           std::to_string(a.function);
}

class EmulatedHeaders : public ::testing::TestWithParam<Case> {};

}  // namespace

TEST_P(EmulatedHeaders, AreTheHandComputedBytes) {
    const Case& c = GetParam();
    auto headers = emulated::pciHeaders(c.nodes);
    std::vector<std::string> got, want;
    for (const auto& [a, h] : headers) got.push_back(place(a));
    for (const auto& [a, h] : c.expected) want.push_back(place(a));
    ASSERT_EQ(got, want);
    for (const auto& [a, parts] : c.expected) {
        SCOPED_TRACE(place(a));
        EXPECT_EQ(headers.at(a), expand(parts));
    }
}

INSTANTIATE_TEST_SUITE_P(Mapping, EmulatedHeaders, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PciIdentityOfIds, TakesEachFieldFromTheFirstIdThatGivesIt) {
    PciIdentity id = pciIdentity({"PCI\\VEN_1022&DEV_1480&SUBSYS_7C371462&REV_00\\4&1&0",
                                  "PCI\\VEN_1022&DEV_1481&SUBSYS_00000000&REV_01"},
                                 {"PCI\\VEN_1022&CC_0600", "PCI\\CC_060000"});
    EXPECT_EQ(id.vendorId, 0x1022);
    EXPECT_EQ(id.deviceId, 0x1480);
    EXPECT_EQ(id.subsystemVendorId, 0x1462);
    EXPECT_EQ(id.subsystemId, 0x7C37);
    EXPECT_EQ(id.revisionId, 0x00);
    EXPECT_EQ(id.classDigits, 6u);
    EXPECT_EQ(id.baseClass, 0x06);
    EXPECT_FALSE(pciIdentity({}, {}).vendorId.has_value());
}

// Through the device's request handling, as the library asks: length 64 and the header for a
// function, 2 for a missing function on a bus that has some, 0 for a bus with none; no EISA.
TEST(CfgmgrSource, AnswersWithTheLiveSourcesLengths) {
    CfgmgrPciSource source({typical("8086", "1E31", "844D1043", "04", "0C0330", 0, 20, 0),
                            node({"PCI\\VEN_10DE&DEV_1C82&CC_030000"}, {}, 1, 0, 0),
                            node({"PCI\\VEN_10EC&DEV_8168&CC_020000"}, {}, 3, 0, 0)});
    EXPECT_EQ(source.functionCount(), 3u);
    auto ask = [&](std::uint32_t kind, std::uint32_t bus, std::uint32_t slot,
                   std::vector<std::uint8_t>& reply) {
        std::uint8_t request[kQueryRequestSize];
        le::put32(request, 0, kind);
        le::put32(request, 4, bus);
        le::put32(request, 8, slot);
        reply.assign(260, 0);
        std::uint32_t returned = 0;
        return answerQuery(source, IOCTL_HWACCESS_QUERY, request, sizeof request, reply.data(),
                           static_cast<std::uint32_t>(reply.size()), returned);
    };
    std::vector<std::uint8_t> reply;
    ASSERT_TRUE(ask(kQueryPciConfig, 0, 20, reply));
    EXPECT_EQ(le::get32(reply.data(), 0), 64u);
    EXPECT_EQ(le::get16(reply.data(), 4), 0x8086);
    EXPECT_EQ(le::get16(reply.data(), 6), 0x1E31);
    EXPECT_EQ(reply[4 + 0x0B], 0x0C);
    EXPECT_TRUE(std::all_of(reply.begin() + 4 + 64, reply.end(), [](auto b) { return b == 0; }));
    ASSERT_TRUE(ask(kQueryPciConfig, 0, 21, reply));
    EXPECT_EQ(le::get32(reply.data(), 0), 2u);
    ASSERT_TRUE(ask(kQueryPciConfig, 1, 0x20, reply));  // function 1 of device 0
    EXPECT_EQ(le::get32(reply.data(), 0), 2u);
    ASSERT_TRUE(ask(kQueryPciConfig, 2, 0, reply));
    EXPECT_EQ(le::get32(reply.data(), 0), 0u);
    ASSERT_TRUE(ask(kQueryPciConfig, 3, 0, reply));
    EXPECT_EQ(le::get32(reply.data(), 0), 64u);
    ASSERT_TRUE(ask(kQueryPciConfig, 4, 0, reply));
    EXPECT_EQ(le::get32(reply.data(), 0), 0u);
    EXPECT_FALSE(ask(kQueryEisaSlot, 0, 0, reply));

    CfgmgrPciSource none({});
    machine::Bytes config;
    EXPECT_EQ(none.pci(at(0, 0, 0), config), machine::PciAnswer::NoBus);
}
