// The host's decoder of the "DetailedLayoutInfo" packet: what it makes of a sound packet, and
// that a short or inconsistent one is reported as malformed and never read past its end.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "host/packets/LayoutReport.h"
#include "host/packets/ReportStyle.h"

namespace {

// Builds the 18-byte packet header with every field little-endian: length at 0, id at 4, slots at
// 12, first at 14, wordH at 16. Bytes 8 to 11 stay zero. The values are stored as given and never
// checked against the bytes that follow, which is how the malformed cases below declare a length,
// count or offset that the packet does not bear out.
std::vector<std::uint8_t> header(std::uint32_t length, std::uint32_t id, std::uint16_t slots,
                                 std::uint16_t first, std::uint16_t wordH) {
    std::vector<std::uint8_t> h(18, 0);
    for (int i = 0; i < 4; ++i) {
        h[i] = static_cast<std::uint8_t>(length >> (8 * i));
        h[4 + i] = static_cast<std::uint8_t>(id >> (8 * i));
    }
    h[12] = static_cast<std::uint8_t>(slots);
    h[13] = static_cast<std::uint8_t>(slots >> 8);
    h[14] = static_cast<std::uint8_t>(first);
    h[15] = static_cast<std::uint8_t>(first >> 8);
    h[16] = static_cast<std::uint8_t>(wordH);
    h[17] = static_cast<std::uint8_t>(wordH >> 8);
    return h;
}

// Bytes 0-1 and 18 are not fields; they are set so that a decoder that misplaces the fields
// shows it.
std::vector<std::uint8_t> slotEntry(std::uint32_t type, std::uint16_t bus, std::uint32_t mask,
                                    std::uint32_t width, std::uint8_t pos, std::uint8_t eisa) {
    // The pushes below must keep this order, because position alone decides the offsets: type at
    // 2, bus at 6, mask at 8, width at 12, pos at 16, eisa at 17. With the last filler byte the
    // entry is 19 bytes long.
    std::vector<std::uint8_t> e = {0xAA, 0xBB};
    for (int i = 0; i < 4; ++i) e.push_back(static_cast<std::uint8_t>(type >> (8 * i)));
    e.push_back(static_cast<std::uint8_t>(bus));
    e.push_back(static_cast<std::uint8_t>(bus >> 8));
    for (int i = 0; i < 4; ++i) e.push_back(static_cast<std::uint8_t>(mask >> (8 * i)));
    for (int i = 0; i < 4; ++i) e.push_back(static_cast<std::uint8_t>(width >> (8 * i)));
    e.push_back(pos);
    e.push_back(eisa);
    e.push_back(0xCC);
    return e;
}

// Prints in whatever report style is set at the time of the call, so the same packet gives
// different text once setReportStyle has been called.
std::string printed(const std::vector<std::uint8_t>& p) {
    std::ostringstream out;
    host::printLayoutPacket(p.data(), p.size(), out);
    return out.str();
}

}  // namespace

TEST(LayoutReport, DecodesTheSlotsOfASoundPacket) {
    // 56 is the 18-byte header plus two entries of 19 bytes, so declared length, slot count and
    // real size agree. The two bytes of 0x0102 differ, so a swapped byte order would show.
    std::vector<std::uint8_t> p = header(56, 0x10203066, 2, 18, 0x0102);
    auto a = slotEntry(0x14, 1, (1u << 3) | (1u << 12), 5, 0, 7);
    // The second entry goes to the edges: 0x28 mixes the known bit 0x08 with the unknown 0x20, the
    // bus fills all 16 bits, and width 0x10000 would read as 0 if only its low 16 bits were taken.
    auto b = slotEntry(0x28, 0xFFFF, 0, 0x10000, 2, 0);
    p.insert(p.end(), a.begin(), a.end());
    p.insert(p.end(), b.begin(), b.end());

    nlohmann::json j = host::layoutPacketToJson(p.data(), p.size());
    EXPECT_TRUE(j["valid"].get<bool>()) << j.dump();
    EXPECT_TRUE(j["problems"].empty());
    EXPECT_EQ(j["length"], 56);
    EXPECT_EQ(j["packetId"], 0x10203066u);
    EXPECT_EQ(j["slotCount"], 2);
    EXPECT_EQ(j["firstEntryOffset"], 18);
    EXPECT_EQ(j["wordH"], 0x0102);
    ASSERT_EQ(j["slots"].size(), 2u);
    const nlohmann::json& s1 = j["slots"][0];
    EXPECT_EQ(s1["slot"], 1);
    EXPECT_EQ(s1["typeBits"], 0x14);
    EXPECT_EQ(s1["types"], (nlohmann::json{"PCI", "EISA"}));
    EXPECT_EQ(s1["unknownTypeBits"], 0);
    EXPECT_EQ(s1["pciBus"], 1);
    EXPECT_EQ(s1["deviceMask"], (1u << 3) | (1u << 12));
    EXPECT_EQ(s1["pciDevices"], (nlohmann::json{3, 12}));
    EXPECT_EQ(s1["widthCode"], 5);
    EXPECT_EQ(s1["optionSelectSlot"], 0);
    EXPECT_EQ(s1["eisaSlot"], 7);
    // The raw dump keeps the filler bytes aa bb and cc. The mask (1 << 3) | (1 << 12) is 0x1008,
    // stored as 08 10 00 00.
    EXPECT_EQ(s1["bytes"], "aa bb 14 00 00 00 01 00 08 10 00 00 05 00 00 00 00 07 cc");
    const nlohmann::json& s2 = j["slots"][1];
    EXPECT_EQ(s2["types"], (nlohmann::json{"option-select"}));
    EXPECT_EQ(s2["unknownTypeBits"], 0x20);
    EXPECT_EQ(s2["pciBus"], 0xFFFF);
    EXPECT_EQ(s2["widthCode"], 0x10000);
    EXPECT_EQ(s2["optionSelectSlot"], 2);

    const std::string text = printed(p);
    EXPECT_EQ(text.find("MALFORMED"), std::string::npos) << text;
    for (const char* part :
         {"physical slots: 2\n", "slot 1: PCI/EISA, 32-bit\n", "PCI bus 01, devices 03, 0c\n",
          "EISA slot 7\n",
          "slot 2: option-select, width code 65536, unknown type bits 0x00000020\n",
          "option-select slot 2\n"})
        EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
    // The raw fields and the library's labels only with --verbose.
    EXPECT_EQ(text.find("word H"), std::string::npos) << text;
    host::ReportStyle verbose;
    verbose.verbose = true;
    host::setReportStyle(verbose);
    const std::string full = printed(p);
    // The style outlives the call that sets it, so it is put back before any check and later
    // output is plain again.
    host::setReportStyle({});
    for (const char* part :
         {"word H 0x0102", "(type bits 0x00000014, width code 5)", "(device mask 0x00001008)"})
        EXPECT_NE(full.find(part), std::string::npos) << part << "\n" << full;

    // A gatherer without a table sends the bare header.
    std::vector<std::uint8_t> bare = header(18, 0x10203066, 0, 0, 0);
    // Offset 0 with a slot count of 0 is valid; the last malformed case below has the same offset
    // but a count of 2.
    nlohmann::json none = host::layoutPacketToJson(bare.data(), bare.size());
    EXPECT_TRUE(none["valid"].get<bool>()) << none.dump();
    EXPECT_TRUE(none["slots"].empty());
    EXPECT_NE(printed(bare).find("no physical slot table"), std::string::npos);
}

TEST(LayoutReport, MalformedPacketsAreReportedAndReadOnlyWithinTheirSize) {
    auto entry = slotEntry(0x10, 0, 1, 1, 0, 0);
    // Takes the packet by value, so each case extends its own copy, while the one entry is shared
    // by reference.
    auto withEntries = [&](std::vector<std::uint8_t> p, int n) {
        for (int i = 0; i < n; ++i) p.insert(p.end(), entry.begin(), entry.end());
        return p;
    };
    struct Case {
        const char* name;
        std::vector<std::uint8_t> packet;
        // False when the packet is too short for its header fields to be decoded at all. Otherwise
        // the fields are still reported, along with as many slots as could be read.
        bool haveHeader;
        std::size_t slotsDecoded;
        const char* problem;
    } cases[] = {
        {"empty", {}, false, 0, "shorter than its 18-byte header"},
        {"17 bytes", std::vector<std::uint8_t>(17, 0), false, 0, "shorter than its 18-byte header"},
        {"another packet ID", withEntries(header(37, 0x10203059, 1, 18, 0), 1), true, 1,
         "packet ID 0x10203059"},
        {"count beyond the bytes", withEntries(header(37, 0x10203066, 3, 18, 0), 1), true, 1,
         "slot count 3 but only 1 entries fit"},
        {"length differs", withEntries(header(99, 0x10203066, 1, 18, 0), 1), true, 1,
         "declared length 99"},
        {"entry cut short",
         [&] {
             auto p = withEntries(header(30, 0x10203066, 1, 18, 0), 1);
             // 30 bytes leave 12 after the header, less than one entry of 19. The declared length
             // is 30 too, so only the slot count is wrong.
             p.resize(30);
             return p;
         }(),
         true, 0, "slot count 1 but only 0 entries fit"},
        {"entries inside the header", withEntries(header(37, 0x10203066, 1, 4, 0), 1), true, 0,
         "first-entry offset 4"},
        {"no table but a slot count", header(18, 0x10203066, 2, 0, 0), true, 0, "no slot table"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An exact-size copy, so that a read past the end is a fault the sanitizers see.
        std::unique_ptr<std::uint8_t[]> exact(new std::uint8_t[c.packet.size()]);
        std::copy(c.packet.begin(), c.packet.end(), exact.get());
        // An empty packet is passed as a null pointer with size 0, which both the JSON decoder and
        // the printer have to accept.
        const std::uint8_t* data = c.packet.empty() ? nullptr : exact.get();
        nlohmann::json j = host::layoutPacketToJson(data, c.packet.size());
        EXPECT_FALSE(j["valid"].get<bool>());
        ASSERT_FALSE(j["problems"].empty());
        // Searches the whole list as text, so a packet may report further problems, in any order.
        EXPECT_NE(j["problems"].dump().find(c.problem), std::string::npos) << j["problems"].dump();
        // Asks with contains because operator[] on a non-const json object would insert the
        // missing key as null.
        EXPECT_EQ(j.contains("slotCount"), c.haveHeader);
        if (c.haveHeader) {
            EXPECT_EQ(j["slots"].size(), c.slotsDecoded);
        }
        std::ostringstream out;
        // The printer gets the same exact-size bytes, so its reads are held to the same bounds as
        // the JSON decoder's.
        host::printLayoutPacket(data, c.packet.size(), out);
        EXPECT_NE(out.str().find("MALFORMED: "), std::string::npos) << out.str();
        EXPECT_NE(out.str().find(c.problem), std::string::npos) << out.str();
    }
}
