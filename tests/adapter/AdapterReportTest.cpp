// The host's decoder of the "AdapterData" packet, on packets built here byte by byte: what it
// reads from a sound packet, and that a short or damaged one is reported, not trusted.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "base/ByteOrder.h"
#include "host/packets/AdapterReport.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// What varies from record to record in a test packet; recordBytes works out the length, text
// offset and option count from it.
struct TestRecord {
    std::uint16_t id;
    std::uint16_t addressType;
    std::uint16_t flags;
    std::array<std::uint16_t, 4> optionBytes;
    std::string name;
    std::vector<std::pair<std::string, std::string>> options;
};

void appendText(Bytes& out, const std::string& text) {
    out.insert(out.end(), text.begin(), text.end());
    out.push_back(0);
}

// Lays out one record: a fixed part of 170 bytes, then the name and each option's name and setting
// as NUL-terminated texts. Bytes of the fixed part that are not set here stay 0.
Bytes recordBytes(const TestRecord& r) {
    Bytes b(170, 0);
    le::put16(b.data(), 0, r.id);
    // The texts start right behind the fixed part, so their offset, counted from the start of the
    // record, is 170.
    le::put32(b.data(), 8, 170);
    le::put16(b.data(), 12, static_cast<std::uint16_t>(r.options.size()));
    le::put16(b.data(), 14, r.addressType);
    for (int i = 0; i < 4; ++i) le::put16(b.data(), 16 + 2 * i, r.optionBytes[i]);
    le::put16(b.data(), 24, r.flags);
    appendText(b, r.name);
    for (const auto& [name, setting] : r.options) {
        appendText(b, name);
        appendText(b, setting);
    }
    // Written last, when the texts have been added: for kScsi 170 + 14 + 9 + 9 + 13 + 7 = 222. The
    // field has 16 bits, so a record must stay below 65536 bytes.
    le::put16(b.data(), 2, static_cast<std::uint16_t>(b.size()));
    return b;
}

// A 32-byte header, the slot records in order, then the system board's record if there is one. The
// board has its own flag at 14 and is not part of the slot count at 16.
Bytes packet(const std::vector<TestRecord>& slots, const TestRecord* board) {
    Bytes p(32, 0);
    le::put32(p.data(), 4, 0x1020304D);
    le::put16(p.data(), 12, 1);
    le::put16(p.data(), 14, board ? 1 : 0);
    le::put16(p.data(), 16, static_cast<std::uint16_t>(slots.size()));
    le::put16(p.data(), 18, 0x00F8);
    le::put16(p.data(), 20, 0x0014);
    le::put16(p.data(), 22, 1);
    // Offset of the first record, directly behind the header, followed by the length of a record's
    // fixed part.
    le::put32(p.data(), 24, 32);
    le::put32(p.data(), 28, 170);
    for (const TestRecord& r : slots) {
        Bytes b = recordBytes(r);
        p.insert(p.end(), b.begin(), b.end());
    }
    if (board) {
        Bytes b = recordBytes(*board);
        p.insert(p.end(), b.begin(), b.end());
    }
    // The total is known only once the records are in.
    le::put32(p.data(), 0, static_cast<std::uint32_t>(p.size()));
    return p;
}

// The texts begin with a blank, so the decoder has something to trim and a "Raw" text to keep.
const TestRecord kScsi{0x8EFE,
                       0,
                       3,
                       {0x0F, 0x30, 0, 0},
                       " SCSI adapter",
                       {{" Adapter", " Enabled"}, {" ROM address", " C8000"}}};
const TestRecord kEmpty{0xFFFF, 0, 1, {0, 0, 0, 0}, " Empty slot", {}};
const TestRecord kBoard{
    0xFCFA, 1, 0, {0xFF, 0x0D, 0, 0}, " System board", {{" Serial port", " COM1"}}};

// 639 bytes: the header's 32, then records of 222, 182 and 203. The first record starts at 32,
// which the damage cases below rely on.
Bytes sample() {
    return packet({kScsi, kEmpty}, &kBoard);
}

std::string printed(const Bytes& p) {
    std::ostringstream s;
    host::printAdapterPacket(p.data(), p.size(), s);
    return s.str();
}

}  // namespace

TEST(AdapterReport, DecodesSlotsOptionsAndTheSystemBoard) {
    const Bytes p = sample();
    const nlohmann::json j = host::adapterPacketToJson(p.data(), p.size());
    EXPECT_TRUE(j["valid"]) << j.dump(2);
    EXPECT_TRUE(j["errors"].empty());
    EXPECT_EQ(j["packetLength"], p.size());
    EXPECT_EQ(j["slotCount"], 2);
    EXPECT_EQ(j["wordE"], 0xF8);
    EXPECT_EQ(j["busKind"], 1);
    ASSERT_EQ(j["slots"].size(), 2u);
    const auto& s0 = j["slots"][0];
    // Slots count from 0 in the JSON but from 1 in the printed text, where this one is "slot 1".
    EXPECT_EQ(s0["slot"], 0);
    EXPECT_EQ(s0["adapterIdHex"], "8efe");
    EXPECT_EQ(s0["adapterId"], 0x8EFE);
    EXPECT_FALSE(s0["empty"]);
    // 0x0F and 0x30 in decimal.
    EXPECT_EQ(s0["optionBytes"], nlohmann::json::parse("[15,48,0,0]"));
    // Trimmed, with the text as stored beside it.
    EXPECT_EQ(s0["options"][1], (nlohmann::json{{"name", "ROM address"},
                                                {"nameRaw", " ROM address"},
                                                {"setting", "C8000"},
                                                {"settingRaw", " C8000"}}));
    EXPECT_TRUE(j["slots"][1]["empty"]);
    EXPECT_EQ(j["systemBoard"]["name"], "System board");
    EXPECT_EQ(j["systemBoard"]["nameRaw"], " System board");
    EXPECT_FALSE(j["systemBoard"].contains("slot"));

    const std::string text = printed(p);
    EXPECT_NE(text.find("  slot 1: adapter 8efe, SCSI adapter\n"), std::string::npos) << text;
    EXPECT_NE(text.find("  slot 2: empty, Empty slot\n"), std::string::npos) << text;
    EXPECT_NE(text.find("      ROM address: C8000\n"), std::string::npos) << text;
    EXPECT_NE(text.find("  system board: adapter fcfa, System board\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("MALFORMED"), std::string::npos) << text;
}

TEST(AdapterReport, EveryCutOfAPacketIsReportedAndNothingBeyondItIsRead) {
    const Bytes whole = sample();
    // Runs from the empty packet to one byte short of the whole, 0 to 638. The whole length is
    // left out because that packet is valid.
    for (std::size_t n = 0; n < whole.size(); ++n) {
        // A copy of exactly n bytes, so that a read past them is a read past the allocation.
        const Bytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(n));
        const nlohmann::json j = host::adapterPacketToJson(cut.data(), cut.size());
        EXPECT_FALSE(j["valid"]) << n;
        EXPECT_FALSE(j["errors"].empty()) << n;
        EXPECT_NE(printed(cut).find("MALFORMED"), std::string::npos) << n;
    }
}

TEST(AdapterReport, DamagedFieldsAreReportedNotTrusted) {
    struct Case {
        const char* what;
        void (*damage)(Bytes&);
        // How many slots are still decoded. Damage to the first record or to the offsets leaves 0,
        // while damage that spares the slot records leaves 2. With a slot count of 9, the board's
        // record is taken for a third slot before the data runs out.
        std::size_t slotsDecoded;
    } cases[] = {
        {"wrong packet ID", [](Bytes& p) { le::put32(p.data(), 4, 0x10203059); }, 2},
        {"fixed part not 170", [](Bytes& p) { le::put32(p.data(), 28, 160); }, 0},
        {"first record past the end", [](Bytes& p) { le::put32(p.data(), 24, 0x7FFFFFFF); }, 0},
        {"record length below 170", [](Bytes& p) { le::put16(p.data(), 32 + 2, 20); }, 0},
        {"record length past the end", [](Bytes& p) { le::put16(p.data(), 32 + 2, 0xFFFF); }, 0},
        {"19 options", [](Bytes& p) { le::put16(p.data(), 32 + 12, 19); }, 0},
        {"more options than texts", [](Bytes& p) { le::put16(p.data(), 32 + 12, 3); }, 0},
        {"texts outside the record", [](Bytes& p) { le::put32(p.data(), 32 + 8, 4000); }, 0},
        {"more slots than records", [](Bytes& p) { le::put16(p.data(), 16, 9); }, 3},
        {"bytes after the last record",
         [](Bytes& p) {
             p.push_back(0);
             // The stored length grows to 640 with the buffer, so the two agree and the extra byte
             // itself is what must be noticed.
             le::put32(p.data(), 0, static_cast<std::uint32_t>(p.size()));
         },
         2},
        {"text without its NUL", [](Bytes& p) { p.back() = 'x'; }, 2},
    };
    for (const Case& c : cases) {
        // A fresh packet for each case, so that no damage carries over to the next.
        Bytes p = sample();
        c.damage(p);
        const nlohmann::json j = host::adapterPacketToJson(p.data(), p.size());
        EXPECT_FALSE(j["valid"]) << c.what;
        EXPECT_EQ(j["slots"].size(), c.slotsDecoded) << c.what << ": " << j.dump(2);
        EXPECT_NE(printed(p).find("MALFORMED"), std::string::npos) << c.what;
    }
}

TEST(AdapterReport, SingleByteTextsBecomeValidUtf8) {
    TestRecord r = kScsi;
    // 0xE9 alone is not valid UTF-8. It is expected back as U+00E9, the two bytes C3 A9, while the
    // control byte 0x01 stays as it is in the JSON.
    r.name = " Caf\xE9 \x01";
    const Bytes p = packet({r}, nullptr);
    const nlohmann::json j = host::adapterPacketToJson(p.data(), p.size());
    EXPECT_TRUE(j["valid"]);
    EXPECT_EQ(j["slots"][0]["name"], "Caf\xC3\xA9 \x01");
    EXPECT_EQ(j["slots"][0]["nameRaw"], " Caf\xC3\xA9 \x01");
    // dump() throws on a string that is not valid UTF-8, so this shows that the converted texts
    // can be written out.
    EXPECT_NO_THROW((void)j.dump());
    // Without a board record the key is still there, holding null.
    EXPECT_TRUE(j["systemBoard"].is_null());
    // The printed form shows the control byte as the four characters \x01 instead of sending it to
    // the terminal.
    EXPECT_NE(printed(p).find("\\x01"), std::string::npos);
}
