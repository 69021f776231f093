// Byte layouts white-box: the product identifier, and the host's decoder of the EISAInfo
// packet on packets made by hand, whole, damaged and cut short.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <sstream>
#include <vector>

#include "base/ByteOrder.h"
#include "gatherers/eisa/EisaProductId.h"
#include "host/packets/EisaReport.h"

// Checks two pieces of byte decoding: the four-byte EISA product identifier, and the report made
// from an EISAInfo packet. samplePacket builds one well-formed packet field by field. decode runs
// the text printer and the JSON converter over an exact-size copy and hands back the JSON. The
// packet tests use the sample whole, cut at every shorter length, or with one field overwritten,
// and the last one builds a bare header instead. An offset or value changed in samplePacket
// therefore has to be changed in the expectations and in the damage table too.
TEST(EisaProductId, DecodesLettersAndDigits) {
    struct Case {
        std::uint8_t bytes[4];
        const char* text;
    } cases[] = {
        {{0x04, 0x43, 0x12, 0x34}, "ABC1234"},
        {{0x0E, 0x11, 0x05, 0x91}, "CPQ0591"},
        {{0x00, 0x00, 0x00, 0x00}, "@@@0000"},
        {{0xFF, 0xFF, 0xFF, 0xFF}, "___FFFF"},
        {{0x68, 0x2D, 0xAB, 0x0C},
         "ZAM"
         "AB0C"},
    };
    // Three five-bit letters come from the first two bytes, high byte first, each added to 0x40:
    // 0x0443 splits into 1, 2, 3 and gives ABC. The last two bytes are plain hex digits. Zero and
    // 31 fall outside A to Z, hence the @ and _ cases.
    for (const Case& c : cases) {
        char text[kEisaIdStringSize];
        // Filling with a non-zero byte first means the terminator at index 7 can only come from
        // the decoder.
        std::memset(text, 'x', sizeof text);
        decodeEisaProductId(c.bytes, text);
        EXPECT_STREQ(text, c.text);
        EXPECT_EQ(text[7], '\0');
    }
}

namespace {

// A packet as the gatherer writes it: two slot records (slots 0 and 3), two slot-0 rows
// (a function with memory, interrupt and port entries, and a continuation row) and one
// block whose first row is a function with a DMA entry.
std::vector<std::uint8_t> samplePacket() {
    // Two slot-0 rows and one block of 16 rows, 101 bytes each, follow the 336 fixed bytes: 336 +
    // 1818 = 2154.
    const std::size_t length = 336 + 101 * (2 + 16);
    std::vector<std::uint8_t> p(length, 0);
    const std::uint32_t header[] = {
        static_cast<std::uint32_t>(length), 0x10203054, 1, 2, 3, 336, 18, 336 + 18 * 2, 261};
    for (std::size_t i = 0; i < std::size(header); ++i) le::put32(p.data(), 4 * i, header[i]);
    // Bytes 4 and 5 hold the checksum low byte first (0x1234), the identifier text starts at byte
    // 8, and byte 16 is the slot number.
    const std::uint8_t slot0[18] = {0,   0x00, 1,   2,   0x34, 0x12, 2, 0x07, 'C',
                                    'P', 'Q',  '0', '5', '9',  '1',  0, 0,    0};
    // Byte 1 is 0x50: bits 4 and 5 give slot type 1, and bit 6 is the flag expected as
    // slotInfoBit6.
    const std::uint8_t slot3[18] = {0,   0x50, 3,   4,   0,   0,   1, 0x08, 'A',
                                    'D', 'P',  '0', '0', '0', '1', 0, 3,    0};
    std::memcpy(p.data() + 36, slot0, 18);
    std::memcpy(p.data() + 54, slot3, 18);
    // The slot table has room for 15 records of 18 bytes from offset 36, so it ends at 306. The
    // offsets and counts of the two row areas sit behind it, from 322 to 335.
    le::put32(p.data(), 322, 336);
    le::put16(p.data(), 326, 2);
    le::put32(p.data(), 328, 336 + 202);
    le::put16(p.data(), 332, 16);
    le::put16(p.data(), 334, 1);

    std::uint8_t* r = p.data() + 336;
    le::put32(r, 2, 0xAABBCCDD);
    // Each bit announces one part of the row: 0x01 type string, 0x02 memory, 0x04 interrupt, 0x08
    // DMA, 0x10 ports. A part whose bit is clear must be absent from the JSON.
    r[6] = 0x01 | 0x02 | 0x04 | 0x10;
    // The literal is split because B is a hex digit and would otherwise be taken into the \x01
    // escape.
    std::memcpy(r + 7,
                "SYS,\x01"
                "BOARD",
                10);
    r[87] = 0x81;
    r[88] = 0x02;
    // The memory start is three bytes, low word first: 0x8000 here and 0x0C at offset 91 make
    // 0x0C8000.
    le::put16(r, 89, 0x8000);
    le::put16(r, 91, 0x0C);
    le::put16(r, 93, 0x0040);
    r[95] = 0x8B;
    // The low five bits hold the port count less one, so 0x87 means 7 + 1 = 8 ports.
    r[98] = 0x87;
    le::put16(r, 99, 0x0C80);
    r += 101;  // continuation row: a second memory entry
    r[6] = 0x02;
    r[87] = 0x01;
    le::put16(r, 93, 0x0010);
    // Now at 336 + 202 = 538, the block offset stored at 328. The block's other 15 rows stay zero.
    r += 101;  // block 0, row 0
    le::put16(r, 0, 3);
    le::put32(r, 2, 0x01020304);
    r[6] = 0x08;
    r[96] = 0x05;
    r[97] = 0x20;
    return p;
}

nlohmann::json decode(const std::vector<std::uint8_t>& bytes, std::size_t size) {
    // Exactly `size` bytes on the heap, so that a read past them is caught.
    std::unique_ptr<std::uint8_t[]> copy(new std::uint8_t[size ? size : 1]);
    // With size 0 nothing is copied, yet both decoders still get a valid pointer.
    if (size) std::memcpy(copy.get(), bytes.data(), size);
    std::ostringstream text;
    host::printEisaPacket(copy.get(), size, text);
    EXPECT_FALSE(text.str().empty());
    return host::eisaPacketToJson(copy.get(), size);
}

}  // namespace

TEST(EisaReport, DecodesAWholePacket) {
    const std::vector<std::uint8_t> p = samplePacket();
    const nlohmann::json j = decode(p, p.size());
    // Stops here on failure, because indexing a const JSON object by a missing key is undefined.
    ASSERT_TRUE(j["valid"].get<bool>()) << j["errors"].dump();
    EXPECT_EQ(j["packetLength"], p.size());
    EXPECT_EQ(j["slotCount"], 2);
    EXPECT_EQ(j["totalFunctions"], 3);
    ASSERT_EQ(j["slots"].size(), 2u);
    EXPECT_EQ(j["slots"][0]["productId"], "CPQ0591");
    EXPECT_EQ(j["slots"][0]["manufacturerCode"], "CPQ");
    EXPECT_EQ(j["slots"][0]["checksum"], 0x1234);
    EXPECT_EQ(j["slots"][0]["slotTypeName"], "expansion slot");
    EXPECT_EQ(j["slots"][1]["slot"], 3);
    EXPECT_EQ(j["slots"][1]["row"], 2);
    EXPECT_EQ(j["slots"][1]["slotType"], 1);
    EXPECT_EQ(j["slots"][1]["slotInfoBit6"], 1);
    EXPECT_FALSE(j["slots"][1].contains("description"));

    ASSERT_EQ(j["slotZeroRows"].size(), 2u);
    const nlohmann::json& first = j["slotZeroRows"][0];
    EXPECT_EQ(first["functionId"], 0xAABBCCDDu);
    // The control byte must come out as four visible characters, a backslash and x01.
    EXPECT_EQ(first["typeString"], "SYS,\\x01BOARD");
    EXPECT_EQ(first["memory"]["start"], 0x0C8000);
    EXPECT_EQ(first["memory"]["size"], 0x40);
    EXPECT_EQ(first["interrupt"]["irq"], 11);
    EXPECT_EQ(first["port"]["address"], 0x0C80);
    EXPECT_EQ(first["port"]["count"], 8);
    EXPECT_FALSE(first.contains("dma"));
    EXPECT_EQ(j["slotZeroRows"][1]["memory"]["size"], 0x10);
    EXPECT_FALSE(j["slotZeroRows"][1].contains("port"));

    ASSERT_EQ(j["blocks"].size(), 1u);
    EXPECT_EQ(j["blocks"][0]["slot"], 3);
    ASSERT_EQ(j["blocks"][0]["rows"].size(), 1u);  // the 15 unfilled rows are left out
    EXPECT_EQ(j["blocks"][0]["rows"][0]["dma"]["channel"], 5);
    EXPECT_NO_THROW(j.dump());

    std::ostringstream text;
    host::printEisaPacket(p.data(), p.size(), text);
    EXPECT_NE(text.str().find("CPQ0591"), std::string::npos) << text.str();
    EXPECT_NE(text.str().find("DMA channel 5"), std::string::npos) << text.str();
    EXPECT_EQ(text.str().find("malformed"), std::string::npos) << text.str();
    // Addresses and sizes in their units: memory starts are kept divided by 256, sizes in KB;
    // every memory address in the eight digits of a 32-bit address, a port range counted in
    // ports.
    for (const char* part :
         {"memory 0x0c800000-0x0c80ffff (64 KB)\n", "memory 0x00000000-0x00003fff (16 KB)\n",
          "ports 0x0c80-0x0c87 (8 ports)\n", "interrupt 11\n",
          "(more entries of the function above)"})
        EXPECT_NE(text.str().find(part), std::string::npos) << part << "\n" << text.str();
    EXPECT_EQ(text.str().find("flags"), std::string::npos) << text.str();
}

TEST(EisaReport, AddsTheBagsTextsByRow) {
    const std::vector<std::uint8_t> p = samplePacket();
    // The key is the one-based row in the slot table, not the slot number: row 2 is the card in
    // slot 3.
    const host::EisaSlotTexts texts = {{2, {"SCSI host adapter", "Adaptive \xE9lectronique"}}};
    const nlohmann::json j = host::eisaPacketToJson(p.data(), p.size(), texts);
    EXPECT_FALSE(j["slots"][0].contains("description"));
    EXPECT_EQ(j["slots"][1]["description"], "SCSI host adapter");
    EXPECT_EQ(j["slots"][1]["manufacturer"], "Adaptive \\xe9lectronique");
    // A raw 0xE9 byte is not valid UTF-8 here and would make dump throw, so the text must arrive
    // escaped.
    EXPECT_NO_THROW(j.dump());
    std::ostringstream text;
    host::printEisaPacket(p.data(), p.size(), text, texts);
    EXPECT_NE(text.str().find("SCSI host adapter"), std::string::npos) << text.str();
}

TEST(EisaReport, EveryCutShortPacketIsReportedAndReadWithinItsSize) {
    const std::vector<std::uint8_t> p = samplePacket();
    // Starts at an empty buffer and ends one byte short of the whole, where only a zero byte of an
    // unfilled row is lost.
    for (std::size_t size = 0; size < p.size(); ++size) {
        const nlohmann::json j = decode(p, size);
        EXPECT_FALSE(j["valid"].get<bool>()) << size;
        EXPECT_FALSE(j["errors"].empty()) << size;
    }
}

TEST(EisaReport, DamagedFieldsAreReported) {
    struct Case {
        const char* what;
        std::size_t offset;
        int width;
        std::uint32_t value;
        const char* error;  // part of the expected error
    } cases[] = {
        {"another packet ID", 4, 4, 0x10203059, "not the EISAInfo ID"},
        {"too many slot records", 12, 4, 16, "16 slot records claimed"},
        {"too many slot-0 rows", 326, 2, 41, "41 slot-0 rows claimed"},
        {"too many blocks", 334, 2, 31, "31 slot blocks claimed"},
        {"rows per block", 332, 2, 17, "17 rows per block"},
        {"slot-0 rows elsewhere", 322, 4, 400, "slot-0 rows at offset 400"},
        {"blocks elsewhere", 328, 4, 9999, "slot blocks at offset 9999"},
        {"length beyond the buffer", 0, 4, 99999, "length field says 99999"},
    };
    for (const Case& c : cases) {
        // A fresh packet for each case keeps one damaged field from hiding another.
        std::vector<std::uint8_t> p = samplePacket();
        // The width matters because fields adjoin: four bytes written at 332 would also overwrite
        // the block count at 334.
        if (c.width == 4)
            le::put32(p.data(), c.offset, c.value);
        else
            le::put16(p.data(), c.offset, static_cast<std::uint16_t>(c.value));
        const nlohmann::json j = decode(p, p.size());
        EXPECT_FALSE(j["valid"].get<bool>()) << c.what;
        EXPECT_NE(j["errors"].dump().find(c.error), std::string::npos)
            << c.what << ": " << j["errors"].dump();
    }
}

TEST(EisaReport, WithoutSlotRecordsNothingAfterTheSlotTableIsRead) {
    // The gatherer writes only the first 306 bytes of a packet without slot records.
    std::vector<std::uint8_t> p(336, 0xEE);
    const std::uint32_t header[] = {336, 0x10203054, 1, 0, 0, 336, 18, 336, 261};
    for (std::size_t i = 0; i < std::size(header); ++i) le::put32(p.data(), 4 * i, header[i]);
    // Clears 36 to 305 only. The row offsets and counts from 322 on keep 0xEE, so using them would
    // yield absurd claims instead of a valid, empty report.
    std::memset(p.data() + 36, 0, 270);
    const nlohmann::json j = decode(p, p.size());
    EXPECT_TRUE(j["valid"].get<bool>()) << j["errors"].dump();
    EXPECT_TRUE(j["slots"].empty());
    EXPECT_TRUE(j["slotZeroRows"].empty());
    EXPECT_TRUE(j["blocks"].empty());
}
