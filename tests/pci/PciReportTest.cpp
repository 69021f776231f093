// The host's decoder of the "PCIInfo" packet: the listing, the JSON shape, and packets that
// are short or lie about themselves.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <sstream>
#include <vector>

#include "host/packets/PciReport.h"
#include "host/packets/ReportStyle.h"

namespace {

constexpr std::size_t kPacketSize = 2750;

void put16(std::vector<std::uint8_t>& p, std::size_t at, std::uint16_t v) {
    p[at] = static_cast<std::uint8_t>(v);
    p[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
void put32(std::vector<std::uint8_t>& p, std::size_t at, std::uint32_t v) {
    put16(p, at, static_cast<std::uint16_t>(v));
    put16(p, at + 2, static_cast<std::uint16_t>(v >> 16));
}

// Words in packet order: vendor, device, command, status, revision, base class, sub-class,
// programming interface, cache line, latency, header type, BIST, device number, ROM base
// low, interrupt line, interrupt pin, minimum grant, maximum latency.
void putRecord(std::vector<std::uint8_t>& p, std::size_t at, std::vector<std::uint16_t> words) {
    words.resize(18, 0);
    for (std::size_t w = 0; w < 18; ++w) put16(p, at + 2 * w, words[w]);
}

// Bus 0: a host bridge at device 0 and an IDE controller at device 31; bus 1: a network
// controller at device 5. Everything after the written parts is 0xEE, as a caller's buffer
// may hold.
std::vector<std::uint8_t> samplePacket() {
    std::vector<std::uint8_t> p(kPacketSize, 0xEE);
    put32(p, 0, kPacketSize);
    put32(p, 4, 0x10203059);
    put32(p, 8, 0);
    put16(p, 12, 1);
    for (std::size_t i = 14; i < 24; ++i) p[i] = 0;
    put16(p, 24, 1);
    put32(p, 26, 0);
    put16(p, 30, 0);
    put16(p, 32, 2);
    putRecord(p, 34, {0x8086, 0x1237, 6, 0x280, 2, 6, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0});
    putRecord(p, 70, {0x8086, 0x7010, 5, 0x280, 0, 1, 1, 0x8A, 0, 0x40, 0x80, 0, 31, 0, 14, 1});
    put16(p, 30 + 544, 1);
    put16(p, 32 + 544, 1);
    putRecord(p, 34 + 544,
              {0x10EC, 0x8139, 7, 0x290, 0x10, 2, 0, 0, 8, 0x20, 0, 0, 5, 0, 11, 1, 0x20, 0x40});
    return p;
}

// Copies into a heap block of exactly `size` bytes, so that the sanitizer build sees any
// read past it.
std::unique_ptr<std::uint8_t[]> exact(const std::vector<std::uint8_t>& p, std::size_t size) {
    std::unique_ptr<std::uint8_t[]> b(new std::uint8_t[size]);
    std::copy(p.begin(), p.begin() + static_cast<std::ptrdiff_t>(size), b.get());
    return b;
}

}  // namespace

TEST(PciReport, ListsOneLinePerFunctionWithDescriptionsWhereGiven) {
    auto p = samplePacket();
    host::PciDescriptions descriptions{{0, "Intel host bridge"}, {2, "Realtek Ethernet"}};
    std::ostringstream out;
    host::printPciPacket(p.data(), p.size(), out, descriptions);
    EXPECT_EQ(out.str(),
              "PCIInfo packet: 2750 bytes, PCI present, last bus 1\n"
              "  bus 0: 2 functions\n"
              "    00:00.0  8086:1237  class 06.00.00  rev 02  no interrupt  Intel host bridge\n"
              "    00:1f.0  8086:7010  class 01.01.8a  rev 00  INTA irq 14\n"
              "  bus 1: 1 function\n"
              "    01:05.0  10ec:8139  class 02.00.00  rev 10  INTA irq 11  Realtek Ethernet\n");

    std::ostringstream plain;
    host::printPciPacket(p.data(), p.size(), plain);
    EXPECT_EQ(plain.str().find("Intel host bridge"), std::string::npos);
}

// The packet keeps device numbers only: a device's first function is 0, the others come from
// the host's own listing of the machine when it matches the records, else they are unknown.
// Descriptions lose their stray blanks in the report; the JSON keeps the stored text beside.
TEST(PciReport, AddressesAreBusDeviceFunctionAndTextsAreTrimmed) {
    auto p = samplePacket();
    putRecord(p, 34, {0x8086, 0x7110, 0, 0, 0, 6, 1, 0, 0, 0, 0x80, 0, 7, 0, 0, 0});
    putRecord(p, 70, {0x8086, 0x7113, 0, 0, 0, 6, 0x80, 0, 0, 0, 0, 0, 7, 0, 0, 0});
    const host::PciDescriptions descriptions{{0, "Intel Corporation "}};
    std::ostringstream unknown;
    host::printPciPacket(p.data(), p.size(), unknown, descriptions);
    EXPECT_NE(unknown.str().find("    00:07.0  8086:7110"), std::string::npos) << unknown.str();
    EXPECT_NE(unknown.str().find("    00:07.?  8086:7113"), std::string::npos) << unknown.str();
    EXPECT_NE(unknown.str().find("no interrupt  Intel Corporation\n"), std::string::npos)
        << unknown.str();

    host::ReportStyle style;
    style.pciFunctions[{0, 7}] = {{0, 0x8086, 0x7110}, {3, 0x8086, 0x7113}};
    host::setReportStyle(style);
    std::ostringstream known;
    host::printPciPacket(p.data(), p.size(), known, descriptions);
    auto j = host::pciPacketToJson(p.data(), p.size(), descriptions);
    // A listing that does not match the records names nothing.
    style.pciFunctions[{0, 7}] = {{0, 0x8086, 0x7110}, {3, 0x8086, 0x1234}};
    host::setReportStyle(style);
    std::ostringstream mismatch;
    host::printPciPacket(p.data(), p.size(), mismatch, descriptions);
    host::setReportStyle({});
    EXPECT_NE(known.str().find("    00:07.3  8086:7113"), std::string::npos) << known.str();
    EXPECT_NE(mismatch.str().find("    00:07.?  8086:7113"), std::string::npos) << mismatch.str();
    const auto& first = j["buses"][0]["functions"][0];
    EXPECT_EQ(first["address"], "00:07.0");
    EXPECT_EQ(first["description"], "Intel Corporation");
    EXPECT_EQ(first["descriptionRaw"], "Intel Corporation ");
    EXPECT_EQ(j["buses"][0]["functions"][1]["function"], 3);
}

TEST(PciReport, JsonCarriesEveryWordUnderItsName) {
    auto p = samplePacket();
    auto j = host::pciPacketToJson(p.data(), p.size(), {{2, "Realtek Ethernet"}});
    EXPECT_TRUE(j["valid"].get<bool>());
    EXPECT_TRUE(j["errors"].empty());
    EXPECT_EQ(j["packetLength"], 2750);
    EXPECT_EQ(j["packetId"], 0x10203059);
    EXPECT_EQ(j["pciPresent"], 1);
    EXPECT_EQ(j["lastBus"], 1);
    ASSERT_EQ(j["buses"].size(), 2u);
    EXPECT_EQ(j["buses"][0]["deviceCount"], 2);
    const auto& ide = j["buses"][0]["functions"][1];
    EXPECT_EQ(ide["row"], 1);
    EXPECT_EQ(ide["baseClass"], 1);
    EXPECT_EQ(ide["subClass"], 1);
    EXPECT_EQ(ide["progIf"], 0x8A);
    EXPECT_EQ(ide["latencyTimer"], 0x40);
    EXPECT_EQ(ide["headerType"], 0x80);
    EXPECT_EQ(ide["deviceNumber"], 31);
    EXPECT_EQ(ide["interruptLine"], 14);
    EXPECT_FALSE(ide.contains("description"));
    const auto& nic = j["buses"][1]["functions"][0];
    EXPECT_EQ(j["buses"][1]["busNumber"], 1);
    EXPECT_EQ(nic["row"], 2);
    EXPECT_EQ(nic["vendorId"], 0x10EC);
    EXPECT_EQ(nic["minGrant"], 0x20);
    EXPECT_EQ(nic["maxLatency"], 0x40);
    EXPECT_EQ(nic["description"], "Realtek Ethernet");
}

TEST(PciReport, MalformedPacketsAreReportedAndNotReadPastTheirEnd) {
    struct Case {
        const char* what;
        std::size_t size;
        void (*damage)(std::vector<std::uint8_t>&);
        std::size_t busesDecoded;
        std::size_t functionsDecoded;
    };
    const Case cases[] = {
        {"empty", 0, nullptr, 0, 0},
        {"shorter than the header", 29, nullptr, 0, 0},
        {"header only", 30, nullptr, 0, 0},
        {"cut inside the second record", 30 + 4 + 36 + 10, nullptr, 1, 1},
        {"cut before bus 1", 30 + 544, nullptr, 1, 2},
        {"wrong packet ID", kPacketSize,
         [](std::vector<std::uint8_t>& p) { put32(p, 4, 0x1020304D); }, 0, 0},
        {"length field shorter than the buffer", kPacketSize,
         [](std::vector<std::uint8_t>& p) { put32(p, 0, 30 + 544 + 20); }, 2, 2},
        {"sixteen functions claimed", kPacketSize,
         [](std::vector<std::uint8_t>& p) { put16(p, 32, 16); }, 0, 0},
        {"last bus beyond 4", kPacketSize,
         [](std::vector<std::uint8_t>& p) {
             put16(p, 24, 9);
             for (std::size_t b = 2; b < 5; ++b) put16(p, 32 + 544 * b, 0);
         },
         5, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto p = samplePacket();
        if (c.damage) c.damage(p);
        auto bytes = exact(p, c.size);
        auto j = host::pciPacketToJson(bytes.get(), c.size);
        EXPECT_FALSE(j["valid"].get<bool>());
        EXPECT_FALSE(j["errors"].empty());
        ASSERT_EQ(j["buses"].size(), c.busesDecoded);
        std::size_t functions = 0;
        for (const auto& b : j["buses"]) functions += b["functions"].size();
        EXPECT_EQ(functions, c.functionsDecoded);

        std::ostringstream out;
        host::printPciPacket(bytes.get(), c.size, out);
        EXPECT_NE(out.str().find("malformed"), std::string::npos) << out.str();
    }
    std::ostringstream out;
    host::printPciPacket(nullptr, 0, out);
    EXPECT_NE(out.str().find("malformed"), std::string::npos);
}
