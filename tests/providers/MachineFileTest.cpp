// The machine-file contract, key by key: the blocks KOVSYS32 answers with and the replies
// KOVRDX gives, compared with bytes worked out by hand, and the errors of invalid files.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/ByteOrder.h"
#include "formats/machine/JsonDocument.h"
#include "formats/machine/JsonFields.h"
#include "formats/machine/MachineFile.h"
#include "formats/machine/MachineFileCheck.h"
#include "providers/kovrdx/RdxDevice.h"
#include "providers/kovrdx/SysfsPciSource.h"
#include "providers/kovsys32/SinfLibrary.h"
#include "providers/kovsys32/SinfResponder.h"
#include "tests/support/TestEnvironment.h"

using machine::Bytes;
using machine::Json;

namespace {

// The parser gets only the component's own object, so the prefix passed here becomes the start of
// the keys it names in errors, as in "systemInformation.init". The document is local and gone on
// return; the tests use the result afterwards, so it must own its data.
machine::SystemInformation info(const std::string& text) {
    const machine::JsonDocument doc(text);
    return machine::parseSystemInformation(doc.root(), "systemInformation");
}

// The counterpart of info() for the other component. The tests that check error keys depend on the
// same prefix rule, so a changed prefix here would break every "hardwareAccess..." key they
// expect.
machine::HardwareAccess hardware(const std::string& text) {
    const machine::JsonDocument doc(text);
    return machine::parseHardwareAccess(doc.root(), "hardwareAccess");
}

// The key that the parser names for an invalid component.
std::string errorKey(bool systemInformation, const std::string& text) {
    // The parsed value is dropped because only the error matters. Just MachineFileError is caught:
    // an exception of an unrelated type leaves the function and fails the calling test instead of
    // passing for a named key.
    try {
        if (systemInformation)
            info(text);
        else
            hardware(text);
    } catch (const machine::MachineFileError& e) {
        return e.key();
    }
    // No key has this form, so a text that is wrongly accepted cannot match an expected key. It
    // also lets a table of invalid values hold a valid boundary case, as the one for bus 255,
    // device 31, function 7 does.
    return "(accepted)";
}

// Expected blocks are written in the same hex notation that `raw` and `config` use in the file.
// The notation therefore has a test of its own, with byte lists written in C++ on the other side.
Bytes hexOf(const std::string& s) {
    return machine::hexBytes(std::string_view(s), "test");
}

// Answers a whole fixed block through the responder's call.
using Call = std::int32_t (SinfResponder::*)(void*, std::uint16_t*) const;
// The length word starts at exactly the block's size, the smallest value a fixed-size call
// accepts. The 0xEE filling makes a byte that the call leaves out differ from the zero expected in
// its place.
Bytes block(const SinfResponder& r, Call call, std::uint16_t size) {
    Bytes out(size, 0xEE);
    std::uint16_t length = size;
    EXPECT_EQ((r.*call)(out.data(), &length), 1);
    EXPECT_EQ(length, size);
    return out;
}

// What one query gives: the success flag, the byte count the driver side reports, and the caller's
// whole buffer. Bytes past `returned` keep the 0xEE filling, so a test can also check what was not
// written.
struct Reply {
    bool ok = false;
    std::uint32_t returned = 0;
    Bytes bytes;
};

// Builds the request as three little-endian 32-bit words, kind at offset 0, bus at 4 and slot at
// 8, and runs it against a source made from the parsed file. The default size of 260 is a 4-byte
// length plus 256 configuration bytes; EISA callers pass a 16-byte header plus 320 bytes for each
// function they want.
Reply query(const machine::HardwareAccess& hw, std::uint32_t kind, std::uint32_t bus,
            std::uint32_t slot, std::uint32_t size = 260) {
    SimulatedSource source(hw);
    unsigned char request[kQueryRequestSize];
    le::put32(request, 0, kind);
    le::put32(request, 4, bus);
    le::put32(request, 8, slot);
    Reply r;
    r.bytes.assign(size + 8, 0xEE);  // 8 guard bytes after the caller's buffer
    // The call is told `size`, not the real length of the vector, so a write past the stated end
    // lands in the guard bytes and is seen, not lost in foreign memory.
    r.ok = answerQuery(source, IOCTL_HWACCESS_QUERY, request, kQueryRequestSize, r.bytes.data(),
                       size, r.returned);
    // The guard is checked on every query, failed ones included. It is then cut off, so that
    // callers can compare `bytes` with a block of exactly the size they asked for.
    for (std::size_t i = size; i < size + 8; ++i) EXPECT_EQ(r.bytes[i], 0xEE) << "written past";
    r.bytes.resize(size);
    return r;
}

// The device takes the low five bits and the function the three above them. Device 3, function 1
// gives 1 * 32 + 3 = 35, and device 31, function 7 gives 255, the highest valid value; 0x100 is
// the first with a bit too many.
std::uint32_t pciSlot(unsigned device, unsigned function) {
    return function * 32 + device;
}

}  // namespace

// ------------------------------------------------------------------------ notation

TEST(MachineFileNotation, NumbersFitTheirFieldOrAreRejected) {
    // A field of n bits takes values from -2^(n-1) to 2^n - 1, negative ones as two's complement.
    // For 16 bits that is -32768, stored as 0x8000, to 65535; one step further on either side is
    // refused, not cut. In a string, 0x means hex and a leading 0 octal, so "017" is 15 and "089"
    // is refused for its digits. A blank after the digits is refused too.
    struct Case {
        const char* json;
        unsigned bits;
        bool ok;
        std::uint64_t value;
    } cases[] = {
        {"31", 16, true, 31},
        {"\"0x1F\"", 16, true, 31},
        {"\"0X1f\"", 16, true, 31},
        {"\"31\"", 16, true, 31},
        {"\"017\"", 16, true, 15},
        {"\"0\"", 8, true, 0},
        {"-1", 16, true, 0xFFFF},
        {"\"-1\"", 8, true, 0xFF},
        {"-32768", 16, true, 0x8000},
        {"65535", 16, true, 0xFFFF},
        {"65536", 16, false, 0},
        {"-32769", 16, false, 0},
        {"\"0x10000\"", 16, false, 0},
        {"\"0x1000000\"", 24, false, 0},
        {"32", 5, false, 0},
        {"1.5", 16, false, 0},
        {"true", 16, false, 0},
        {"\"abc\"", 16, false, 0},
        {"\"0x\"", 16, false, 0},
        {"\"12 \"", 16, false, 0},
        {"\"089\"", 16, false, 0},
        {"null", 16, false, 0},
        {"\"99999999999999999999999\"", 32, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        const machine::JsonDocument doc(c.json);
        if (c.ok) {
            EXPECT_EQ(machine::number(doc.root(), c.bits, "k"), c.value);
        } else {
            // A value that does not fit has to throw, since a truncated one would look like valid
            // data: 65536 cut to 16 bits would read as 0.
            EXPECT_THROW(machine::number(doc.root(), c.bits, "k"), machine::MachineFileError);
        }
    }
}

// The reading of plain numbers that large files are read with takes only what number()
// takes, and gives the same bits; everything else it leaves to number().
TEST(MachineFileNotation, PlainNumbersReadAsNumberReadsThem) {
    // False in `plain` does not mean that the text is invalid, only that the quick reading
    // declines it. "017" is such a case: number() takes it as octal 15. A bare -1 is read quickly,
    // but the string "-1" is left to number(), like strings with a plus sign, a leading zero or an
    // escape.
    struct Case {
        const char* json;
        unsigned bits;
        bool plain;  // read without number()
    } cases[] = {
        {"31", 16, true},       {"0", 3, true},          {"-1", 16, true},
        {"-32768", 16, true},   {"-0", 8, true},         {"\"0x1F\"", 16, true},
        {"\"0X1f\"", 16, true}, {"\"31\"", 16, true},    {"\"0\"", 8, true},
        {"255", 8, true},       {"256", 8, false},       {"-129", 8, false},
        {"\"017\"", 16, false}, {"\"-1\"", 8, false},    {"\"+5\"", 8, false},
        {"\"0x\"", 16, false},  {"\"0x-1\"", 16, false}, {"\"0x10000\"", 16, false},
        {"\" 1\"", 8, false},   {"\"1 \"", 8, false},    {"\"\\u0031\"", 8, false},
        {"1.0", 16, false},     {"1e2", 16, false},      {"true", 8, false},
        {"null", 8, false},     {"[1]", 8, false},       {"\"99999999999999999999\"", 32, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        const machine::JsonDocument doc(c.json);
        std::uint64_t plain = 0;
        const bool read = machine::plainNumber(doc.root(), c.bits, plain);
        EXPECT_EQ(read, c.plain);
        // The value is compared only after a successful quick reading. When it declines, nothing
        // is required of `plain`, so a caller must look at the result before using the value.
        if (read) {
            EXPECT_EQ(plain, machine::number(doc.root(), c.bits, "k"));
        }
    }
}

// The compact document accepts exactly what a general JSON parser accepts, and reads the
// same strings and numbers out of it; nlohmann's parser is the judge.
TEST(MachineFileNotation, TheCompactDocumentReadsJsonAsAGeneralParserDoes) {
    // The texts need no expected result beside them, since the judge decides. The byte strings
    // near the end are invalid UTF-8 in different ways: \xc0\xaf is an overlong form, \xed\xa0\x80
    // an encoded surrogate, \xf4\x90\x80\x80 lies above U+10FFFF, and \xe2\x82 stops in the middle
    // of a character. They are ordinary literals because a raw string would not turn \x into a
    // byte.
    const char* texts[] = {
        R"({"a": [1, -2, 3.5e2, true, false, null, "x"], "b": {}})",
        R"(  ["\"\\\/\b\f\n\r\t", "\u00e9\u20ac", "\ud83d\ude00", "é€😀"]  )",
        R"([[[]], {}, [{}], {"": ""}])",
        R"("top")",
        R"(-12)",
        R"({"k": 1, "k": 2})",
        // Not JSON:
        R"({"a": 1,})",
        R"([1 2])",
        R"({"a" 1})",
        R"({a: 1})",
        R"([01])",
        R"([1.])",
        R"([.5])",
        R"([1e])",
        R"(["\x"])",
        R"(["\u12"])",
        R"(["\udc00"])",
        R"(["\ud800"])",
        "[\"\x01\"]",
        "[\"\xc0\xaf\"]",
        "[\"\xed\xa0\x80\"]",
        "[\"\xf4\x90\x80\x80\"]",
        "[\"\xe2\x82\"]",
        R"([tru])",
        R"(nul)",
        R"({} {})",
        R"([)",
        R"()",
        R"(   )",
        R"({"a": [1}])",
        R"("abc)",
    };
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        const bool judged = nlohmann::json::accept(text);
        // The document is held in an optional because it is built inside the try block and read
        // after it. An empty optional then stands for "refused" and can be compared directly with
        // the judge's answer.
        std::optional<machine::JsonDocument> doc;
        try {
            doc.emplace(text);
        } catch (const machine::JsonSyntaxError& e) {
            EXPECT_NE(std::string(e.what()).find("line 1, column "), std::string::npos);
        }
        // This must stop the test, not just record a failure: the lines below use the document
        // whenever the judge accepted the text, which would be invalid on an empty optional.
        ASSERT_EQ(doc.has_value(), judged);
        if (!judged) continue;
        // Every string and integer read back as the judge reads it, in document order.
        std::vector<std::string> ours, theirs;
        // Flattens the tree in document order. A container adds its bracket and size before its
        // children, which fixes the nesting without closing marks: {"a": [1, -2], "b": {}} gives
        // "{2", "k:a", "[2", "n:1", "n:-2", "k:b", "{0". A null adds no entry but still counts in
        // its parent's size. The loop has no test for scalars, so it relies on their range being
        // empty.
        std::function<void(const machine::JsonValue&)> walk = [&](const machine::JsonValue& v) {
            if (v.is_string()) ours.push_back("s:" + v.string());
            if (v.is_number()) ours.push_back("n:" + std::string(v.numberText()));
            if (v.is_boolean()) ours.push_back(v.boolean() ? "true" : "false");
            if (v.is_object()) ours.push_back("{" + std::to_string(v.size()));
            if (v.is_array()) ours.push_back("[" + std::to_string(v.size()));
            for (auto it = v.begin(), end = v.end(); it != end; ++it) {
                if (v.is_object()) ours.push_back("k:" + it.name());
                walk(*it);
            }
        };
        walk(doc->root());
        // The judge keeps the last of two equal keys and orders members by name; compare
        // what both keep alike: the first element of each kind, counted.
        nlohmann::json j = nlohmann::json::parse(text);
        // Must add exactly the same strings as the walk above, in the same order. As the judge
        // sorts members by name, a new text with several members has to list them in name order,
        // or the two lists differ although both readings are right.
        std::function<void(const nlohmann::json&)> judge = [&](const nlohmann::json& v) {
            if (v.is_string()) theirs.push_back("s:" + v.get<std::string>());
            if (v.is_number()) theirs.push_back("n:" + v.dump());
            if (v.is_boolean()) theirs.push_back(v.get<bool>() ? "true" : "false");
            if (v.is_object()) theirs.push_back("{" + std::to_string(v.size()));
            if (v.is_array()) theirs.push_back("[" + std::to_string(v.size()));
            if (!v.is_structured()) return;  // a scalar iterates over itself
            for (auto it = v.begin(); it != v.end(); ++it) {
                if (v.is_object()) theirs.push_back("k:" + it.key());
                judge(*it);
            }
        };
        judge(j);
        // The text with two equal keys cannot go through the list comparison, because the judge
        // holds one member where the document holds two. Its size and the lookup are checked on
        // their own, and the comparison is skipped. Keeping both members is what lets the parsers
        // refuse a repeated key.
        if (std::string(text).find("\"k\": 1, \"k\": 2") != std::string::npos) {
            EXPECT_EQ(doc->root().size(), 2u) << "both members are kept, in order";
            EXPECT_EQ(doc->root().find("k")->numberText(), "1") << "the first of two";
            continue;
        }
        if (std::string(text).find("3.5e2") != std::string::npos) {
            // The judge prints the float its own way; compare the rest.
            std::erase(ours, "n:3.5e2");
            std::erase(theirs, "n:350.0");
        }
        EXPECT_EQ(ours, theirs);
    }
    // Where a text stops being JSON is said by line and column.
    try {
        machine::JsonDocument doc("{\n  \"a\": [1,\n   2,,\n]}");
        ADD_FAILURE() << "accepted";
    } catch (const machine::JsonSyntaxError& e) {
        EXPECT_NE(std::string(e.what()).find("line 3, column 6"), std::string::npos) << e.what();
    }
}

// Blanks may stand between pairs but not inside one: "8 6" is refused, although "86 80" is
// accepted. An odd number of digits and a 0x prefix are refused as well, and an empty text is
// valid and gives no bytes.
TEST(MachineFileNotation, HexIsDigitPairsWithBlanksBetween) {
    EXPECT_EQ(hexOf("86 80 57 0d"), (Bytes{0x86, 0x80, 0x57, 0x0D}));
    EXPECT_EQ(hexOf("8680570D"), (Bytes{0x86, 0x80, 0x57, 0x0D}));
    EXPECT_EQ(hexOf(""), Bytes{});
    for (const char* bad : {"868", "8 6", "zz", "0x12"})
        EXPECT_THROW(hexOf(bad), machine::MachineFileError) << bad;
}

// ------------------------------------------------------------------------ systemInformation

TEST(SystemInformationKeys, InitIsTheResultOfSinfInit) {
    // An absent key means success, 1. The value is a signed 32-bit number, so "0xFFFFFFFF" fits
    // and reads as -1, while "0x100000000" needs a 33rd bit and is refused.
    EXPECT_EQ(info("{}").init, 1);
    EXPECT_EQ(info(R"({"init": 0})").init, 0);
    EXPECT_EQ(info(R"({"init": -2})").init, -2);
    EXPECT_EQ(info(R"({"init": "0xFFFFFFFF"})").init, -1);
    EXPECT_EQ(errorKey(true, R"({"init": "0x100000000"})"), "systemInformation.init");
}

TEST(SystemInformationKeys, AbsentKeysFailAndLeaveTheLengthWord) {
    SinfResponder r(info("{}"));
    unsigned char buffer[200] = {};
    // The length words cover a size question (0, without a buffer), a middle value and 200, which
    // has room for the fixed blocks. Failure at 200 shows that the missing key is the cause, not a
    // lack of space. The untouched length matters most for the calls of variable size: with a
    // block present, they would write the needed size there.
    for (Call call : {&SinfResponder::slotConfiguration, &SinfResponder::systemConfiguration,
                      &SinfResponder::adapterAddress, &SinfResponder::posConfiguration,
                      &SinfResponder::physSlotConfig}) {
        for (std::uint16_t start : {0, 100, 200}) {
            std::uint16_t length = start;
            EXPECT_EQ((r.*call)(start ? buffer : nullptr, &length), 0);
            EXPECT_EQ(length, start);
        }
    }
}

TEST(SystemInformationKeys, SlotConfigurationFieldsAndRaw) {
    SinfResponder r(info(R"({"slotConfiguration": {"slotCount": 8, "maskA": "0x00FF",
        "presentMask": "0x01FF", "maskC": 3, "maskD": 4, "wordE": "0xABCD", "wordF": 6,
        "busKind": 1}})"));
    // The block is ten little-endian words. `slotCount` is the second, at offset 2, and `busKind`
    // the last, at offset 18; the first and the ninth stay zero for the keys given here. 0xABCD
    // appears as CD AB, which shows the byte order.
    EXPECT_EQ(block(r, &SinfResponder::slotConfiguration, 20),
              hexOf("0000 0800 FF00 FF01 0300 0400 CDAB 0600 0000 0100"));

    // Raw blocks of a fixed-size call are cut or zero-padded to its size.
    SinfResponder shortRaw(info(R"({"slotConfiguration": {"raw": "01 02 03"}})"));
    Bytes expected(20, 0);
    expected[0] = 1, expected[1] = 2, expected[2] = 3;
    EXPECT_EQ(block(shortRaw, &SinfResponder::slotConfiguration, 20), expected);
    SinfResponder longRaw(
        info(R"({"slotConfiguration": {"raw": ")" + std::string(60, 'A') + R"("}})"));
    // Sixty digits are 30 bytes of 0xAA, of which the first 20 are delivered. A `raw` text of the
    // wrong length is therefore no error for this call, unlike one with half a byte.
    EXPECT_EQ(block(longRaw, &SinfResponder::slotConfiguration, 20), Bytes(20, 0xAA));
}

TEST(SystemInformationKeys, FixedSizeCallsNeedRoomForTheirWholeBlock) {
    SinfResponder r(info(R"({"slotConfiguration": {"busKind": 1},
                             "systemConfiguration": {"slotCount": 7}})"));
    Bytes buffer(200, 0x55);
    // The pair type is written out for the first element so that the list's type can be deduced;
    // the second element then needs only braces. Each round tries a call one byte below its block
    // size, without a buffer, without a length word, and with room to spare.
    for (auto [call, size] : {std::pair<Call, std::uint16_t>{&SinfResponder::slotConfiguration, 20},
                              {&SinfResponder::systemConfiguration, 96}}) {
        buffer.assign(200, 0x55);
        std::uint16_t length = size - 1;
        // One byte too few has to fail without a trace. The length word keeps the caller's value
        // here, while the calls with variable size answer with the size they need, so callers
        // cannot treat the two kinds alike.
        EXPECT_EQ((r.*call)(buffer.data(), &length), 0);
        EXPECT_EQ(length, size - 1);
        EXPECT_EQ(buffer, Bytes(200, 0x55));
        length = size;
        EXPECT_EQ((r.*call)(nullptr, &length), 0);
        EXPECT_EQ((r.*call)(buffer.data(), nullptr), 0);
        // A larger length word is fine; the block is copied and the length set to its size.
        length = 150;
        EXPECT_EQ((r.*call)(buffer.data(), &length), 1);
        EXPECT_EQ(length, size);
        // The first byte after the block must keep its filling even though the length word allowed
        // 150 bytes. The call may write only its own size, whatever room it is told of.
        EXPECT_EQ(buffer[size], 0x55);
    }
}

TEST(SystemInformationKeys, SystemConfigurationSlotCountIsTheWordAtOffset46) {
    SinfResponder r(info(R"({"systemConfiguration": {"slotCount": "0x0102"}})"));
    Bytes expected(96, 0);
    // The value has two different bytes, so swapping them would show: 0x0102 is stored as 02 at
    // offset 46 and 01 at offset 47. Comparing all 96 bytes also proves that the count is written
    // nowhere else.
    expected[46] = 0x02, expected[47] = 0x01;
    EXPECT_EQ(block(r, &SinfResponder::systemConfiguration, 96), expected);
    SinfResponder raw(info(R"({"systemConfiguration": {"raw": "FF"}})"));
    expected.assign(96, 0);
    expected[0] = 0xFF;
    EXPECT_EQ(block(raw, &SinfResponder::systemConfiguration, 96), expected);
}

TEST(SystemInformationKeys, PosConfigurationEntriesAndLength) {
    // The input mixes full, partial and empty entries. The second system board entry has option
    // bytes but no adapter ID, the second slot is empty, and the third has an ID without option
    // bytes, so each default is seen beside given values.
    SinfResponder r(info(R"({"posConfiguration": {
        "systemBoard": [{"adapterId": "0xFCFA", "optionBytes": [1, 2, 3, "0x84"]},
                        {"optionBytes": [9]}],
        "slots": [{"adapterId": "0x8EFE", "optionBytes": [5, 6, 7, 8]}, {},
                  {"adapterId": "0x1234"}]}})"));
    Bytes expected(116, 0);
    // An entry takes six bytes: the ID as a little-endian word, then up to four option bytes.
    // Option bytes that are not given keep the zero the block starts with.
    auto entry = [&](std::size_t at, std::uint16_t id, Bytes options) {
        le::put16(expected.data(), at, id);
        std::copy(options.begin(), options.end(), expected.begin() + at + 2);
    };
    // Entry i starts at 2 + 6 * i. Eight entries belong to the system board, so slots begin at 2 +
    // 6 * 8 = 50, and the third slot is at 50 + 12 = 62. All sixteen get the ID 0xFFFF first,
    // because that is what an entry without `adapterId` must show; the given ones are then written
    // over it.
    for (std::size_t i = 0; i < 16; ++i) entry(2 + 6 * i, 0xFFFF, {});
    entry(2, 0xFCFA, {1, 2, 3, 0x84});
    entry(8, 0xFFFF, {9});
    entry(50, 0x8EFE, {5, 6, 7, 8});
    entry(62, 0x1234, {});

    // Asked the way the gatherer asks: length 0 first, then with the length that came back.
    std::uint16_t length = 0;
    EXPECT_EQ(r.posConfiguration(nullptr, &length), 0);
    EXPECT_EQ(length, 116);
    Bytes buffer(116, 0xEE);
    // One byte too few gives the same answer as the size question: failure, the needed 116 in the
    // length word, and an untouched buffer. The next call uses that returned length as it stands,
    // which is how a caller is meant to go on.
    length = 115;
    EXPECT_EQ(r.posConfiguration(buffer.data(), &length), 0);
    EXPECT_EQ(length, 116);
    EXPECT_EQ(buffer, Bytes(116, 0xEE));
    EXPECT_EQ(r.posConfiguration(buffer.data(), &length), 1);
    EXPECT_EQ(buffer, expected);

    // `length` zero-pads or cuts the 114 bytes of entries.
    for (std::uint16_t want : {0, 10, 114, 300}) {
        SinfResponder sized(
            info(R"({"posConfiguration": {"length": )" + std::to_string(want) + "}}"));
        length = 0;
        EXPECT_EQ(sized.posConfiguration(nullptr, &length), 0);
        EXPECT_EQ(length, want);
        // One byte more than asked for, as a guard. It also gives the vector some storage when
        // `want` is 0, so that the second call gets a real pointer and does not fail for lack of a
        // buffer.
        Bytes got(want + 1, 0xEE);
        EXPECT_EQ(sized.posConfiguration(got.data(), &length), 1);
        EXPECT_EQ(got[want], 0xEE);
        // The ID of the first entry lies at offsets 2 and 3, so it can be read only where the
        // block is long enough. With 300, the last byte lies in the padding and must be zero.
        if (want >= 8) {
            EXPECT_EQ(le::get16(got.data(), 2), 0xFFFF);
        }
        if (want == 300) {
            EXPECT_EQ(got[299], 0);
        }
    }

    SinfResponder raw(info(R"({"posConfiguration": {"raw": "01 02"}})"));
    length = 0;
    raw.posConfiguration(nullptr, &length);
    // Two raw bytes do not shorten the block. Its size stays at the default of 116 when no
    // `length` is given.
    EXPECT_EQ(length, 116);
}

TEST(SystemInformationKeys, AdapterAddressAnswersOnlyAMatchingSlotAndType) {
    SinfResponder r(info(R"({"adapterAddresses": [
        {"slot": 1, "type": 2, "address": "10005AC81F2B"},
        {"slot": 1, "type": 2, "address": "second entry"},
        {"slot": 3, "type": 1, "address": ""}]})"));
    // The buffer carries the question as well as the answer: the type is read from offset 2 and
    // the slot from offset 4, and the text goes to offset 6. The 38 bytes are those six plus 32
    // for the text with its NUL. Refilling with 0xAA each time keeps one answer from hiding in the
    // next.
    auto ask = [&](std::uint16_t type, std::uint16_t slot, Bytes& buffer) {
        buffer.assign(38, 0xAA);
        le::put16(buffer.data(), 2, type);
        le::put16(buffer.data(), 4, slot);
        std::uint16_t length = 38;
        return r.adapterAddress(buffer.data(), &length);
    };
    Bytes buffer;
    // Two entries have slot 1 and type 2, and the first one answers. Its 12 characters fill
    // offsets 6 to 17 and the NUL is at 18, so offset 19, written as 6 + 13, is the first that
    // must be untouched.
    ASSERT_EQ(ask(2, 1, buffer), 1);
    EXPECT_STREQ(reinterpret_cast<const char*>(buffer.data() + 6), "10005AC81F2B");
    EXPECT_EQ(buffer[6 + 13], 0xAA) << "the rest of the buffer stays as it was";
    EXPECT_EQ(buffer[0], 0xAA);
    EXPECT_EQ(ask(1, 3, buffer), 1);
    EXPECT_EQ(buffer[6], 0);
    EXPECT_EQ(buffer[7], 0xAA);
    // Slot 1 and type 1 both occur in the list, but not in the same entry, so there is no answer:
    // both have to match at once. An entry with an empty address is different, as it succeeds and
    // writes just the NUL.
    EXPECT_EQ(ask(1, 1, buffer), 0);
    EXPECT_EQ(ask(2, 0, buffer), 0);
    // After a failed question the buffer may differ from its filling only in the two words the
    // caller wrote. The expected copy is built with the same type and slot for that reason.
    EXPECT_EQ(buffer, [] {
        Bytes b(38, 0xAA);
        le::put16(b.data(), 2, 2);
        le::put16(b.data(), 4, 0);
        return b;
    }());
    // A 31-character text and its NUL end at the block's last byte.
    SinfResponder full(info(R"({"adapterAddresses": [{"slot": 0, "type": 3, "address": ")" +
                            std::string(31, 'x') + R"("}]})"));
    Bytes b(38 + 4, 0xAA);
    le::put16(b.data(), 2, 3);
    le::put16(b.data(), 4, 0);
    std::uint16_t length = 37;
    // The whole 38 bytes must be available before anything is answered, so 37 fails. With 38, the
    // characters fill offsets 6 to 36 and the NUL takes 37; the four extra bytes behind would show
    // an overrun.
    EXPECT_EQ(full.adapterAddress(b.data(), &length), 0);
    length = 38;
    EXPECT_EQ(full.adapterAddress(b.data(), &length), 1);
    EXPECT_EQ(b[37], 0);
    EXPECT_EQ(b[38], 0xAA);
}

TEST(SystemInformationKeys, PhysicalSlotBlockFromFields) {
    SinfResponder r(info(R"({"physicalSlots": {"wordH": 7, "entries": [
        {"typeBits": "0x14", "pciBus": 2, "deviceMask": "0x800", "width": 5,
         "posSlot": 3, "eisaSlot": 6}, {}]}})"));
    std::uint16_t length = 0;
    EXPECT_EQ(r.physSlotConfig(nullptr, &length), 0);
    // The needed size is the 10-byte header plus 19 bytes for each entry, 48 in all for two. This
    // has to stop the test when wrong, because the buffer below is sized from it.
    ASSERT_EQ(length, 10 + 2 * 19);
    Bytes got(length, 0xEE);
    EXPECT_EQ(r.physSlotConfig(got.data(), &length), 1);
    // The header holds a zero word, the entry count, the stride 0x13, the offset of the first
    // entry 0x0A and `wordH`. In an entry, `typeBits` is at offset 2, `pciBus` at 6, `deviceMask`
    // at 8, `width` at 12, `posSlot` at 16 and `eisaSlot` at 17, which leaves the last byte zero.
    // An empty entry is all zeros but keeps its place.
    EXPECT_EQ(got, hexOf("0000 0200 1300 0A00 0700"
                         "0000 14000000 0200 00080000 05000000 03 06 00"
                         "0000 00000000 0000 00000000 00000000 00 00 00"));
}

TEST(SystemInformationKeys, PhysicalSlotLayoutKeys) {
    // The keys change the layout independently. A stride of 21 adds two zero bytes after each
    // entry, the last one included, so two entries need 10 + 2 * 21 = 52 bytes. An offset of 12
    // leaves two zeros after the header. With `count` at 5 and one entry, the header promises more
    // entries than the block holds. `raw` sets the size itself here: three bytes stay three.
    struct Case {
        const char* json;
        const char* bytes;
    } cases[] = {
        // A wider stride leaves zeros between entries.
        {R"({"stride": 21, "entries": [{"typeBits": 2}, {"typeBits": 4}]})",
         "0000 0200 1500 0A00 0000"
         "0000 02000000 0000 00000000 00000000 00 00 00 0000"
         "0000 04000000 0000 00000000 00000000 00 00 00 0000"},
        // `count` sets only the header.
        {R"({"count": 5, "entries": [{"width": 1}]})",
         "0000 0500 1300 0A00 0000 0000 00000000 0000 00000000 01000000 00 00 00"},
        // No first entry: the header alone.
        {R"({"firstEntryOffset": 0, "entries": [{"typeBits": 16}]})", "0000 0100 1300 0000 0000"},
        {R"({"firstEntryOffset": 12, "entries": [{"eisaSlot": 9}]})",
         "0000 0100 1300 0C00 0000 0000 0000 00000000 0000 00000000 00000000 00 09 00"},
        {R"({})", "0000 0000 1300 0A00 0000"},
        {R"({"raw": "01 02 03"})", "010203"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        SinfResponder r(info(std::string(R"({"physicalSlots": )") + c.json + "}"));
        std::uint16_t length = 0;
        // The first call only fetches the size, and its result is not checked since it fails by
        // design. The buffer is then exactly as long as reported, so the comparison covers the
        // size as well as the contents.
        r.physSlotConfig(nullptr, &length);
        Bytes got(length);
        EXPECT_EQ(r.physSlotConfig(got.data(), &length), 1);
        EXPECT_EQ(got, hexOf(c.bytes));
    }
}

TEST(SystemInformationKeys, InvalidValuesNameTheirKey) {
    // A bad value is named down to its index, as in slots[0].optionBytes[0], but a missing
    // required key is named by the entry that lacks it. The pair of entries with stride 65535 is
    // refused as a whole: each value fits, yet 10 + 2 * 65535 bytes cannot be told in a 16-bit
    // length word, so no single key is wrong.
    struct Case {
        const char* json;
        const char* key;
    } cases[] = {
        {R"({"slotConfiguration": 5})", "systemInformation.slotConfiguration"},
        {R"({"slotConfiguration": {"maskA": 70000}})", "systemInformation.slotConfiguration.maskA"},
        {R"({"slotConfiguration": {"raw": "1"}})", "systemInformation.slotConfiguration.raw"},
        {R"({"posConfiguration": {"slots": [{},{},{},{},{},{},{},{},{}]}})",
         "systemInformation.posConfiguration.slots"},
        {R"({"posConfiguration": {"systemBoard": [{"optionBytes": [1,2,3,4,5]}]}})",
         "systemInformation.posConfiguration.systemBoard[0].optionBytes"},
        {R"({"posConfiguration": {"slots": [{"optionBytes": [256]}]}})",
         "systemInformation.posConfiguration.slots[0].optionBytes[0]"},
        {R"({"posConfiguration": {"length": 65536}})", "systemInformation.posConfiguration.length"},
        {R"({"adapterAddresses": [{"slot": 0, "type": 4, "address": "x"}]})",
         "systemInformation.adapterAddresses[0].type"},
        {R"({"adapterAddresses": [{"slot": 0, "type": 0, "address": "x"}]})",
         "systemInformation.adapterAddresses[0].type"},
        {R"({"adapterAddresses": [{"slot": 0, "type": 1}]})",
         "systemInformation.adapterAddresses[0]"},
        {R"({"adapterAddresses": {}})", "systemInformation.adapterAddresses"},
        {R"({"physicalSlots": {"stride": 18}})", "systemInformation.physicalSlots.stride"},
        {R"({"physicalSlots": {"entries": [{"posSlot": 256}]}})",
         "systemInformation.physicalSlots.entries[0].posSlot"},
        {R"({"physicalSlots": {"stride": 65535, "entries": [{}, {}]}})",
         "systemInformation.physicalSlots"},
        {R"({"systemConfiguration": {"slotCount": "many"}})",
         "systemInformation.systemConfiguration.slotCount"},
    };
    for (const auto& c : cases) EXPECT_EQ(errorKey(true, c.json), c.key) << c.json;
    // The address field has 32 bytes including the NUL, so 31 characters are the most it can hold.
    // This text has one more and is refused when the file is read, not cut when the call answers.
    std::string tooLong = R"({"adapterAddresses": [{"slot": 0, "type": 1, "address": ")" +
                          std::string(32, 'x') + R"("}]})";
    EXPECT_EQ(errorKey(true, tooLong), "systemInformation.adapterAddresses[0].address");
}

// A misspelt key would read as a field left at its default, so every object of the file
// refuses a key it does not know (and a key given twice), naming it.
TEST(MachineFileKeys, AnUnknownOrRepeatedKeyAtAnyLevelIsRefusedByName) {
    // Names are compared with their case, so "slotcount" and "adapterID" are unknown. `raw` and
    // `config` replace the fields of their object: beside them even a correct field name is
    // refused, since its value could not take effect. For a repeated key the error names the key
    // itself, without saying which of the two it means.
    const struct {
        bool systemInformation;
        const char* json;
        const char* key;
    } cases[] = {
        {true, R"({"unknown": [1, 2]})", "systemInformation.unknown"},
        {true, R"({"slotConfiguration": {"slotcount": 3}})",
         "systemInformation.slotConfiguration.slotcount"},
        {true, R"({"slotConfiguration": {"raw": "00", "maskA": 1}})",
         "systemInformation.slotConfiguration.maskA"},
        {true, R"({"posConfiguration": {"slots": [{"adapterID": 1}]}})",
         "systemInformation.posConfiguration.slots[0].adapterID"},
        {true, R"({"adapterAddresses": [{"slot": 0, "type": 1, "address": "x", "note": 1}]})",
         "systemInformation.adapterAddresses[0].note"},
        {true, R"({"physicalSlots": {"entries": [{}, {"pcibus": 2}]}})",
         "systemInformation.physicalSlots.entries[1].pcibus"},
        {true, R"({"physicalSlots": {"entry": []}})", "systemInformation.physicalSlots.entry"},
        {true, R"({"systemConfiguration": {"slotCount": 1, "slotCount": 2}})",
         "systemInformation.systemConfiguration.slotCount"},
        {false, R"({"avaliable": false})", "hardwareAccess.avaliable"},
        {false, R"({"pci": {"function": []}})", "hardwareAccess.pci.function"},
        {false, R"({"pci": {"functions": [{"bus": 0, "device": 0, "function": 0, "vendor": 1}]}})",
         "hardwareAccess.pci.functions[0].vendor"},
        {false,
         R"({"pci": {"functions": [{"bus": 0, "device": 0, "function": 0, "config": "000000",
             "vendorId": 1}]}})",
         "hardwareAccess.pci.functions[0].vendorId"},
        {false, R"({"pci": {"failing": [{"bus": 0, "device": 0, "function": 0, "x": 0}]}})",
         "hardwareAccess.pci.failing[0].x"},
        {false, R"({"eisa": {"slot": []}})", "hardwareAccess.eisa.slot"},
        {false, R"({"eisa": {"slots": [{"slot": 1, "productID": "ABC1234"}]}})",
         "hardwareAccess.eisa.slots[0].productID"},
        {false, R"({"eisa": {"slots": [{"slot": 1, "functions": [{"type": "x"}]}]}})",
         "hardwareAccess.eisa.slots[0].functions[0].type"},
        {false, R"({"eisa": {"slots": [{"slot": 1, "functions": [{"ports": [{"adress": 1}]}]}]}})",
         "hardwareAccess.eisa.slots[0].functions[0].ports[0].adress"},
    };
    for (const auto& c : cases) EXPECT_EQ(errorKey(c.systemInformation, c.json), c.key) << c.json;
}

// ------------------------------------------------------------------------ hardwareAccess

TEST(HardwareAccessKeys, PciHeaderFieldsMakeA64ByteHeader) {
    auto hw = hardware(R"({"pci": {"functions": [{"bus": 0, "device": 3, "function": 1,
        "vendorId": "0x8086", "deviceId": "0x7111", "command": "0x0105", "status": "0x0280",
        "revisionId": 1, "progIf": "0x80", "subClass": 1, "baseClass": 1, "cacheLineSize": 8,
        "latencyTimer": 32, "headerType": "0x80", "bist": 2, "romBase": "0xE4000001",
        "interruptLine": 11, "interruptPin": 4, "minGrant": 5, "maxLatency": 6}]}})");
    // The slot argument must use the packed form, so the device and function from the file go
    // through pciSlot(): 1 * 32 + 3 = 35.
    Reply r = query(hw, kQueryPciConfig, 0, pciSlot(3, 1));
    ASSERT_TRUE(r.ok);
    // The reply is a 4-byte length, 0x40 here, followed by the 64 header bytes, which makes 68.
    // The buffer has 260 bytes, and the comparison with a 0xEE filling shows that the other 192
    // are left alone.
    EXPECT_EQ(r.returned, 68u);
    Bytes expected(260, 0xEE);
    Bytes header = hexOf(
        "40000000"
        "8680 1171 0501 8002 01 80 01 01 08 20 80 02"
        "00000000 00000000 00000000 00000000 00000000 00000000 00000000 00000000"
        "010000E4 00000000 00000000 0B 04 05 06");
    std::copy(header.begin(), header.end(), expected.begin());
    EXPECT_EQ(r.bytes, expected);
}

// A function in the plain form of large files and the same function spelt otherwise (an
// escaped name, octal, a sign, blanks in the bytes) answer with the same bytes, worked out by
// hand; a fault after plain functions is named at its own index.
TEST(HardwareAccessKeys, PlainAndOtherwiseSpeltFunctionsAnswerAlike) {
    // The header is built by offset: vendor at 0, device at 2, revision at 8, base class at 0x0B
    // and the secondary bus at 0x19. The zeros between them are part of the expectation, because
    // fields that are not given must read as zero.
    Bytes header(64, 0);
    header[0] = 0x86, header[1] = 0x80, header[2] = 0xFF, header[3] = 0xFF;
    header[8] = 0x0F, header[0x0B] = 0x02, header[0x19] = 0x05;
    const std::string config = "86 80 ff ff 00 00 00 00 0f 00 00 02";
    // The three texts mean the same function: 32902 is 0x8086, both 65535 and -1 give 0xFFFF, and
    // "017" and "+15" are both 15. The last one writes the name "bus" with an escape, so it can
    // only be found after the name has been decoded.
    const char* spellings[] = {
        R"({"bus": 1, "device": 3, "function": 2, "vendorId": "0x8086", "deviceId": 65535,
            "revisionId": 15, "baseClass": 2, "secondaryBus": "5"})",
        R"({"bus": "0x01", "device": "03", "function": 2, "vendorId": 32902, "deviceId": -1,
            "revisionId": "017", "baseClass": "0x2", "secondaryBus": 5})",
        R"({"\u0062us": 1, "device": 3, "function": 2, "vendorId": "0x8086",
            "deviceId": "-1", "revisionId": "+15", "baseClass": 2, "secondaryBus": 5})",
    };
    for (const char* f : spellings) {
        SCOPED_TRACE(f);
        const auto hw = hardware(std::string(R"({"pci": {"functions": [)") + f + "]}}");
        Bytes got;
        // This asks the parsed data directly, without a request block, so the address is given as
        // bus, device and function and no length word comes first. It must stop the test on
        // failure, as there would be no bytes worth comparing.
        ASSERT_EQ(hw.pciQuery({1, 3, 2}, got), machine::PciAnswer::Present);
        EXPECT_EQ(got, header);
    }
    // The second text has two blanks in a row and a tab. The doubled backslash leaves \t in the
    // JSON text, so the tab appears only once the string is decoded, and it must count as a blank.
    // The 12 bytes come back as 12: a `config` text is not filled up to 64.
    for (const std::string& bytes :
         {config, std::string("86 80 ff ff  00 00 00 00 0f 00\\t00 02")}) {
        const auto hw = hardware(R"({"pci": {"functions": [{"bus": 0, "device": 0, "function": 1,
            "config": ")" + bytes +
                                 R"("}]}})");
        Bytes got;
        ASSERT_EQ(hw.pciQuery({0, 0, 1}, got), machine::PciAnswer::Present);
        EXPECT_EQ(got, hexOf(config));
    }
    // A valid function with its trailing comma, put before the bad one to move it to index 1 or 2.
    // An error naming index 0 would then show that the position was lost on the way.
    const std::string plain = R"({"bus": 0, "device": 0, "function": 0}, )";
    // Some entries break two rules, which fixes the order of the checks. With `device` missing,
    // the entry is named although `vendorId` is also too large, and with `device` at 32 that key
    // is named first. The address is thus checked before the header fields.
    struct Case {
        std::string functions;
        const char* key;
    } cases[] = {
        {plain + plain + R"({"bus": 0, "device": 1, "function": 0, "vendorId": 65536})",
         "hardwareAccess.pci.functions[2].vendorId"},
        {plain + R"({"bus": 0, "device": 1, "function": 0, "bus": 1})",
         "hardwareAccess.pci.functions[1].bus"},
        {plain + R"({"bus": 0, "device": 1, "function": 0, "vendorID": 1})",
         "hardwareAccess.pci.functions[1].vendorID"},
        {plain + R"({"bus": 0, "device": 1, "function": 0, "config": "00 00 00", "vendorId": 1})",
         "hardwareAccess.pci.functions[1].vendorId"},
        {plain + R"({"bus": 0, "device": 1, "function": 0, "config": "00 0"})",
         "hardwareAccess.pci.functions[1].config"},
        {plain + R"({"bus": 0, "device": 1, "function": 0, "config": 7})",
         "hardwareAccess.pci.functions[1].config"},
        {plain + R"({"bus": 0, "function": 0, "vendorId": 65536})",
         "hardwareAccess.pci.functions[1]"},
        {plain + R"({"bus": 0, "device": 32, "function": 0, "vendorId": 65536})",
         "hardwareAccess.pci.functions[1].device"},
        {plain + R"(7)", "hardwareAccess.pci.functions[1]"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(errorKey(false, R"({"pci": {"functions": [)" + c.functions + "]}}"), c.key)
            << c.functions;
}

TEST(HardwareAccessKeys, PciBusesFunctionsAndFailures) {
    auto hw = hardware(R"({"pci": {
        "functions": [{"bus": 0, "device": 0, "function": 0, "config": "86 80 90 71"},
                      {"bus": 0, "device": 0, "function": 0, "config": "11 11 11 11"},
                      {"bus": 1, "device": 31, "function": 7, "config": "AA BB CC"},
                      {"bus": 5, "device": 0, "function": 0, "config": "01 02 03"}],
        "buses": [0, 1, 3],
        "failing": [{"bus": 0, "device": 2, "function": 0},
                    {"bus": 9, "device": 0, "function": 0}]}})");
    // There are three outcomes to keep apart. An existing bus without the function answers with
    // the two bytes FF FF, a missing bus succeeds with length 0, and a failing address gives no
    // reply at all. Both length and success have to be looked at to tell them apart.
    struct Case {
        std::uint32_t bus, slot;
        bool ok;
        std::uint32_t length;
        const char* bytes;
    } cases[] = {
        {0, pciSlot(0, 0), true, 4, "86809071"},  // the first of two entries counts
        {1, pciSlot(31, 7), true, 3, "AABBCC"},
        {0, pciSlot(1, 0), true, 2, "FFFF"},  // existing bus, no function
        {3, pciSlot(0, 0), true, 2, "FFFF"},  // listed in `buses` without functions
        {2, pciSlot(0, 0), true, 0, ""},      // no such bus
        {5, pciSlot(0, 0), true, 0, ""},      // a function on a bus `buses` leaves out
        {0, pciSlot(2, 0), false, 0, ""},     // failing
        {9, pciSlot(0, 0), false, 0, ""},     // failing even on a missing bus
        {0, 0x100, false, 0, ""},             // bits above the function number
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.bus) + ":" + std::to_string(c.slot));
        Reply r = query(hw, kQueryPciConfig, c.bus, c.slot);
        EXPECT_EQ(r.ok, c.ok);
        if (!c.ok) continue;
        EXPECT_EQ(le::get32(r.bytes.data(), 0), c.length);
        // The reported count includes the length word itself, so an answer for a missing bus still
        // returns 4 bytes. For failed queries nothing more is checked, since their contents have
        // no meaning.
        EXPECT_EQ(r.returned, 4 + c.length);
        Bytes want = hexOf(c.bytes);
        EXPECT_TRUE(std::equal(want.begin(), want.end(), r.bytes.begin() + 4));
    }
    // Without `buses`, the buses are those with a listed function.
    auto implied = hardware(R"({"pci": {"functions": [
        {"bus": 2, "device": 0, "function": 0, "config": "01 02 03"}]}})");
    // Device 1 is not listed, but its bus is implied by the function on bus 2, so the answer is
    // the two-byte one. Bus 0 is not implied by anything and gives length 0. The reply is a
    // temporary that lives until the end of the statement, long enough for its bytes to be read.
    EXPECT_EQ(le::get32(query(implied, kQueryPciConfig, 2, 1).bytes.data(), 0), 2u);
    EXPECT_EQ(le::get32(query(implied, kQueryPciConfig, 0, 0).bytes.data(), 0), 0u);
    // Without `pci`, every PCI query fails.
    EXPECT_FALSE(query(hardware("{}"), kQueryPciConfig, 0, 0).ok);
}

TEST(HardwareAccessKeys, RepliesStayInsideTheCallersBuffer) {
    // The configuration text is 512 digits, or 256 bytes, which with the length word fills a
    // 260-byte buffer exactly. The EISA slot has two empty functions, so its full reply is 16 + 2
    // * 320 = 656 bytes.
    auto hw = hardware(R"({"pci": {"functions": [{"bus": 0, "device": 0, "function": 0,
        "config": ")" + std::string(512, 'A') +
                       R"("}]},
        "eisa": {"slots": [{"slot": 1, "functions": [{}, {}]}]}})");
    Reply pci = query(hw, kQueryPciConfig, 0, 0, 260);
    EXPECT_EQ(le::get32(pci.bytes.data(), 0), 256u);
    // Ten bytes leave room for the length word and six configuration bytes, and the length is
    // lowered to 6 to match. With three bytes not even the length word fits, so that query fails.
    Reply shortPci = query(hw, kQueryPciConfig, 0, 0, 10);
    ASSERT_TRUE(shortPci.ok);
    EXPECT_EQ(le::get32(shortPci.bytes.data(), 0), 6u) << "the length says what was delivered";
    EXPECT_EQ(shortPci.returned, 10u);
    EXPECT_FALSE(query(hw, kQueryPciConfig, 0, 0, 3).ok);

    // An EISA reply is cut without changing its header: 336 bytes hold the header and one
    // function, yet the count at offset 10 stays 2. A caller must therefore work out from
    // `returned`, not from the count, how many functions it really has. With room for 1000 bytes
    // the reply is its full 656, and a buffer of 5 gets 5.
    Reply eisa = query(hw, kQueryEisaSlot, 0, 1, 336);
    ASSERT_TRUE(eisa.ok);
    EXPECT_EQ(eisa.returned, 336u);
    EXPECT_EQ(eisa.bytes[10], 2) << "the header still counts both functions";
    EXPECT_EQ(query(hw, kQueryEisaSlot, 0, 1, 1000).returned, 16u + 640u);
    EXPECT_EQ(query(hw, kQueryEisaSlot, 0, 1, 5).returned, 5u);

    // Requests that are not IOCTL_HWACCESS_QUERY with 12 bytes fail.
    SimulatedSource source(hw);
    unsigned char request[12] = {4, 0, 0, 0};
    unsigned char reply[260];
    // Starts at a value that no reply here would give, so the final check proves that a refused
    // request sets the count to 0. Otherwise a caller could read its reply buffer on the strength
    // of an old count.
    std::uint32_t returned = 99;
    EXPECT_FALSE(answerQuery(source, 0x80002004, request, 12, reply, 260, returned));
    EXPECT_FALSE(answerQuery(source, IOCTL_HWACCESS_QUERY, request, 11, reply, 260, returned));
    EXPECT_FALSE(answerQuery(source, IOCTL_HWACCESS_QUERY, nullptr, 12, reply, 260, returned));
    EXPECT_FALSE(answerQuery(source, IOCTL_HWACCESS_QUERY, request, 12, nullptr, 260, returned));
    // The earlier calls each spoil an argument of the call: the control code, the request size or
    // one of the pointers. Here the arguments are in order and the kind inside the request is what
    // gets refused.
    request[0] = 2;
    EXPECT_FALSE(answerQuery(source, IOCTL_HWACCESS_QUERY, request, 12, reply, 260, returned));
    EXPECT_EQ(returned, 0u);
}

TEST(HardwareAccessKeys, EisaSlotHeader) {
    // The 16 header bytes are four zeros, then the return code, slot information, major and minor
    // revision, the checksum as a little-endian word, the function count, the combined information
    // and the four product ID bytes. A slot that is not listed succeeds with return code 0x83,
    // while one marked `fail` and a number above 63 make the query itself fail.
    struct Case {
        unsigned slot;
        bool ok;
        const char* header;
    } cases[] = {
        {0, true, "00000000 00 50 02 05 7C3A 00 00 04431234"},
        {1, true, "00000000 80 00 00 00 0000 00 FF 0E110591"},
        {2, false, ""},
        {4, true, "00000000 83 00 00 00 0000 00 00 00000000"},   // not listed
        {63, true, "00000000 00 00 00 00 0000 00 00 00000000"},  // "@@@0000"
        {64, false, ""},
    };
    // This ID has six characters, where the accepted ones have seven: three for the maker and four
    // hex digits. It is refused when the file is read and so does not reach the header.
    EXPECT_EQ(errorKey(false, R"({"eisa": {"slots": [{"slot": 3, "productId": "_@a0Ff"}]}})"),
              "hardwareAccess.eisa.slots[0].productId");
    // Slot 0 is listed twice and the first entry answers, the same rule as for PCI functions. Slot
    // 1 gives its ID as four ready bytes in place of the text form, and slot 63 gives nothing, so
    // all its fields are zero.
    auto hw = hardware(R"({"eisa": {"slots": [
        {"slot": 0, "productId": "ABC1234", "returnCode": 0, "slotInfo": "0x50",
         "majorRevision": 2, "minorRevision": 5, "checksum": "0x3A7C"},
        {"slot": 0, "productId": "ZZZ0000"},
        {"slot": 1, "productIdBytes": "0E 11 05 91", "returnCode": "0x80",
         "combinedFunctionInfo": "0xFF"},
        {"slot": 2, "fail": true},
        {"slot": 63}]}})");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.slot);
        Reply r = query(hw, kQueryEisaSlot, 0, c.slot, 336);
        EXPECT_EQ(r.ok, c.ok);
        if (!c.ok) continue;
        EXPECT_EQ(Bytes(r.bytes.begin(), r.bytes.begin() + 16), hexOf(c.header));
        EXPECT_EQ(r.returned, 16u);
    }
    // "_@_FFFF": the highest letter code and digits, bit by bit.
    EXPECT_EQ(machine::compressEisaId("_@_FFFF", "k"), (Bytes{0x7C, 0x1F, 0xFF, 0xFF}));
    EXPECT_EQ(machine::compressEisaId("CPQ0591", "k"), (Bytes{0x0E, 0x11, 0x05, 0x91}));
    EXPECT_FALSE(query(hardware("{}"), kQueryEisaSlot, 0, 0, 336).ok);
}

TEST(HardwareAccessKeys, EisaFunctionBlockFields) {
    // The first function uses every list, the second has only an empty type string, the third
    // gives its own information byte, and the fourth is 320 raw bytes of 0x55. Together they show
    // a derived, a given and a raw information byte in one reply.
    auto hw = hardware(R"({"eisa": {"slots": [{"slot": 1, "functions": [
        {"functionId": "01 02 03 04", "typeString": "NET,ETH",
         "memory": [{"config": 3, "dataSize": "0x0A", "start": "0x0DC000", "size": 16},
                    {"config": "0x81", "dataSize": 1, "start": "0xABCDEF", "size": "0x1234"}],
         "interrupts": [{"config": "0x2B", "extra": 1}, {"config": 5}],
         "dma": [{"config0": 5, "config1": "0x30"}],
         "ports": [{"config": "0x1F", "address": "0x1C80"}, {"config": 7, "address": 16},
                   {"config": 1, "address": "0x3F8"}]},
        {"typeString": ""},
        {"info": "0x40", "ports": [{"config": 1}]},
        {"raw": ")" + std::string(640, '5') +
                       R"("}]}]}})");
    Reply r = query(hw, kQueryEisaSlot, 0, 1, 16 + 4 * 320);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.bytes[10], 4) << "function count";
    // The header byte is the OR of byte 34 of each function, 0x5F here. The raw function counts as
    // well, with the 0x55 found at that offset, so a caller can use this byte to see whether any
    // function has a certain kind of entry.
    EXPECT_EQ(r.bytes[11], 0x1F | 0x01 | 0x40 | 0x55) << "the information bytes ORed";
    const std::uint8_t* f = r.bytes.data() + 16;
    Bytes expected(320, 0);
    // Writes one field by its offset within the function block. Everything not written stays zero,
    // so a byte stored in the wrong place fails the comparison twice, at its own offset and at the
    // right one.
    auto put = [&](std::size_t at, const char* hex) {
        Bytes b = hexOf(hex);
        std::copy(b.begin(), b.end(), expected.begin() + at);
    };
    put(4, "01020304");
    // One bit for each kind of data present: type string, memory, interrupts, DMA and ports set
    // the five low bits, which makes 0x1F. The value is derived, as the function gives no `info`.
    put(34, "1F");
    put(35, "4E45542C455448");
    // A memory entry is seven bytes: config, data size, a 3-byte start and a 2-byte size, low byte
    // first. Config 3 becomes 0x83 because bit 7 marks that another entry follows. The start
    // 0x0DC000 is stored as 00 C0 0D.
    put(115, "83 0A 00C00D 1000");  // more entries follow
    put(122, "81 01 EFCDAB 3412");  // the last keeps its config, bit 7 included
    // Interrupts and DMA take two bytes for each entry. 0x2B with the continuation bit is 0xAB,
    // and the second interrupt, being the last, stays 05.
    put(178, "AB01 0500");
    put(192, "0530");
    // Ports take three bytes, config and a little-endian address. The first two get bit 7, so 0x1F
    // becomes 0x9F and 7 becomes 0x87, and the last stays 01. The address 0x3F8 is stored as F8
    // 03.
    put(200, "9F 801C 87 1000 01 F803");
    EXPECT_EQ(Bytes(f, f + 320), expected);
    EXPECT_EQ(f[320 + 34], 0x01) << "an empty type string still sets bit 0";
    EXPECT_EQ(f[320 + 35], 0);
    // A given `info` replaces the derived byte completely: this function has a port entry, but the
    // port bit is not added to 0x40. The port itself is still stored at offset 200.
    EXPECT_EQ(f[640 + 34], 0x40) << "info as given";
    EXPECT_EQ(f[640 + 200], 0x01);
    EXPECT_EQ(Bytes(f + 960, f + 1280), Bytes(320, 0x55));
}

TEST(HardwareAccessKeys, InvalidValuesNameTheirKey) {
    // The lists are limited by the space up to the next one in the function block. Memory runs
    // from offset 115 to 178, 63 bytes or nine entries of seven, so ten are refused. Interrupts
    // have 14 bytes for seven entries of two, and DMA has 8 bytes for four. A list that is too
    // long is named as a whole, while a bad value in it is named with its index.
    struct Case {
        const char* json;
        const char* key;
    } cases[] = {
        {R"({"available": "no"})", "hardwareAccess.available"},
        {R"({"pci": []})", "hardwareAccess.pci"},
        {R"({"pci": {"functions": [{"bus": 0, "device": 32, "function": 0}]}})",
         "hardwareAccess.pci.functions[0].device"},
        {R"({"pci": {"functions": [{"bus": 0, "device": 0, "function": 8}]}})",
         "hardwareAccess.pci.functions[0].function"},
        {R"({"pci": {"functions": [{"bus": 256, "device": 0, "function": 0}]}})",
         "hardwareAccess.pci.functions[0].bus"},
        {R"({"pci": {"functions": [{"bus": 255, "device": 31, "function": 7}]}})", "(accepted)"},
        {R"({"pci": {"functions": [{"bus": 0, "device": 0}]}})", "hardwareAccess.pci.functions[0]"},
        {R"({"pci": {"functions": [{"bus": 0, "device": 0, "function": 0, "config": "0102"}]}})",
         "hardwareAccess.pci.functions[0].config"},
        {R"({"pci": {"functions": [{"bus": 0, "device": 0, "function": 0, "vendorId": 65536}]}})",
         "hardwareAccess.pci.functions[0].vendorId"},
        {R"({"pci": {"buses": [-5000000000]}})", "hardwareAccess.pci.buses[0]"},
        {R"({"pci": {"buses": [0, "0x100"]}})", "hardwareAccess.pci.buses[1]"},
        {R"({"pci": {"failing": [{"bus": 0}]}})", "hardwareAccess.pci.failing[0]"},
        {R"({"pci": {"failing": [{"bus": 300, "device": 0, "function": 0}]}})",
         "hardwareAccess.pci.failing[0].bus"},
        {R"({"eisa": {"slots": [{"productId": "ABC1234"}]}})", "hardwareAccess.eisa.slots[0]"},
        {R"({"eisa": {"slots": [{"slot": 64}]}})", "hardwareAccess.eisa.slots[0].slot"},
        {R"({"eisa": {"slots": [{"slot": 1, "fail": 1}]}})", "hardwareAccess.eisa.slots[0].fail"},
        {R"({"eisa": {"slots": [{"slot": 1, "productId": "ABC123"}]}})",
         "hardwareAccess.eisa.slots[0].productId"},
        {R"({"eisa": {"slots": [{"slot": 1, "productIdBytes": "01 02 03"}]}})",
         "hardwareAccess.eisa.slots[0].productIdBytes"},
        {R"({"eisa": {"slots": [{"slot": 1, "functions": [{"raw": "00"}]}]}})",
         "hardwareAccess.eisa.slots[0].functions[0].raw"},
        {R"({"eisa": {"slots": [{"slot": 1, "functions": [{"functionId": "00"}]}]}})",
         "hardwareAccess.eisa.slots[0].functions[0].functionId"},
        {R"({"eisa": {"slots": [{"slot": 1, "functions": [{"memory": [{"start": "0x1000000"}]}]}]}})",
         "hardwareAccess.eisa.slots[0].functions[0].memory[0].start"},
        {R"({"eisa": {"slots": [{"slot": 1, "functions": [{"memory": [{},{},{},{},{},{},{},{},{},{}]}]}]}})",
         "hardwareAccess.eisa.slots[0].functions[0].memory"},
        {R"({"eisa": {"slots": [{"slot": 1, "functions": [{"interrupts": [{},{},{},{},{},{},{},{}]}]}]}})",
         "hardwareAccess.eisa.slots[0].functions[0].interrupts"},
        {R"({"eisa": {"slots": [{"slot": 1, "functions": [{"dma": [{},{},{},{},{}]}]}]}})",
         "hardwareAccess.eisa.slots[0].functions[0].dma"},
        {R"({"eisa": {"slots": [{"slot": 1, "functions": [{"ports": [)"
         R"({},{},{},{},{},{},{},{},{},{},{},{},{},{},{},{},{},{},{},{},{}]}]}]}})",
         "hardwareAccess.eisa.slots[0].functions[0].ports"},
        {R"({"eisa": {"slots": [{"slot": 1, "functions": [{"ports": [{"address": 65536}]}]}]}})",
         "hardwareAccess.eisa.slots[0].functions[0].ports[0].address"},
    };
    for (const auto& c : cases) EXPECT_EQ(errorKey(false, c.json), c.key) << c.json;
    std::string longType = R"({"eisa": {"slots": [{"slot": 1, "functions": [{"typeString": ")" +
                           std::string(81, 'x') + R"("}]}]}})";
    // The type string field begins at offset 35 and the memory entries at 115, which leaves 80
    // bytes. The 81st character would fall into the first memory entry, so the text is refused.
    EXPECT_EQ(errorKey(false, longType), "hardwareAccess.eisa.slots[0].functions[0].typeString");
    // 80 characters fill bytes 35 to 114 without a NUL.
    auto hw = hardware(R"({"eisa": {"slots": [{"slot": 1, "functions": [{"typeString": ")" +
                       std::string(80, 'x') + R"("}]}]}})");
    Reply r = query(hw, kQueryEisaSlot, 0, 1, 336);
    EXPECT_EQ(r.bytes[16 + 114], 'x');
    // The byte after a full type string belongs to the first memory entry and is zero only because
    // none is given. With memory entries, a reader that looks for a NUL would run on into them, so
    // it has to stop at 80 characters.
    EXPECT_EQ(r.bytes[16 + 115], 0);
}

// ------------------------------------------------------------------------ whole files

TEST(MachineFile, InvalidFilesAreReportedWithTheFileAndKey) {
    testsupport::ScratchDir dir;
    // A fault inside one component leaves the other usable, as the two bad-*.json cases show in
    // both directions. A fault above them, such as broken syntax, a top level that is no object or
    // an unknown component name, makes both unusable.
    struct Case {
        const char* name;
        const char* content;
        bool systemInformationValid;
        bool hardwareAccessValid;
        const char* message;  // part of the line on standard error
    } cases[] = {
        {"syntax.json", "{\"systemInformation\": {", false, false, "not valid JSON"},
        {"array.json", "[1, 2]", false, false, "expected an object"},
        {"bad-sys.json",
         R"({"systemInformation": {"init": "zero"}, "hardwareAccess": {"pci": {}}})", false, true,
         "systemInformation.init"},
        // A misspelt component is not taken for an absent one: the whole file is refused.
        {"misspelt.json", R"({"hardwarAccess": {}, "systemInformation": {}})", false, false,
         "hardwarAccess: unknown key"},
        {"bad-hw.json", R"({"systemInformation": {}, "hardwareAccess": {"available": 0}})", true,
         false, "hardwareAccess.available"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = dir.file(c.name);
        testsupport::writeFile(path, c.content);
        // One capture spans both loads, so the path and the message may come from either of them.
        // The results are checked separately, which is what shows where the error belongs.
        testing::internal::CaptureStderr();
        bool sys = machine::loadSystemInformation(path, "KOVSYS32").has_value();
        bool hw = machine::loadHardwareAccess(path, "KOVRDX").has_value();
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(sys, c.systemInformationValid);
        EXPECT_EQ(hw, c.hardwareAccessValid);
        EXPECT_NE(err.find(path), std::string::npos) << err;
        EXPECT_NE(err.find(c.message), std::string::npos) << err;
    }
    testing::internal::CaptureStderr();
    // A missing file counts as an error, with a message naming both the component that asked and
    // the file. This differs from a file that exists but leaves the component out, where no value
    // comes back and nothing is printed.
    EXPECT_FALSE(machine::loadSystemInformation(dir.file("missing.json"), "KOVSYS32"));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("KOVSYS32"), std::string::npos);
    EXPECT_NE(err.find("missing.json"), std::string::npos);

    // A component that is simply absent is no error.
    testsupport::writeFile(dir.file("empty.json"), R"({"description": "nothing"})");
    testing::internal::CaptureStderr();
    EXPECT_FALSE(machine::loadSystemInformation(dir.file("empty.json"), "KOVSYS32"));
    EXPECT_FALSE(machine::loadHardwareAccess(dir.file("empty.json"), "KOVRDX"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// Every machine the project ships, and every fixture machine of the tests, keeps to the
// contract, keys and all.
// SINF_Init parses the machine file once, and reads its hardwareAccess only when a slot table
// may need the PCI functions behind it; a file it cannot use is still reported once, as before.
TEST(MachineFile, SinfInitParsesTheFileOnceAndReadsOnlyWhatItAnswersFrom) {
    testsupport::ScratchDir dir;
    // These variables are cleared so that settings from the shell that runs the tests cannot
    // affect the calls below. Only KOV_MACHINE is then set, separately for each case.
    for (const char* v : {"KOV_SMBIOS", "KOV_PCI_DUMP", "KOV_CFGMGR", "KOV_TRACE"})
        testsupport::unsetEnv(v);
    // A fragment without outer braces, so that a case can use it alone or after a
    // systemInformation member.
    const std::string functions =
        R"("hardwareAccess": {"pci": {"functions": [{"bus": 0, "device": 0, "function": 0}]}})";
    // The two middle numbers count how often each component is read. With no systemInformation
    // there is nothing to answer from, so hardwareAccess is not read either, and the faulty one in
    // bad-driver.json causes no message. In both.json the slot entries have a PCI bus, which makes
    // the functions necessary. A component that turns out invalid still counts as read once.
    struct Case {
        const char* name;
        std::string text;
        std::size_t systemInformation, hardwareAccess;
        std::int32_t init;
        std::string stderrText;  // after "KOVSYS32: machine file PATH: "
    } cases[] = {
        {"driver-only.json", "{" + functions + "}", 0, 0, 0, ""},
        {"both.json",
         R"({"systemInformation": {"init": 7, "physicalSlots": {"entries": [{"pciBus": 0}]}}, )" +
             functions + "}",
         1, 1, 7, ""},
        // The driver provider reports its own member; SINF_Init reads none of it here.
        {"bad-driver.json", R"({"hardwareAccess": {"pci": {"functions": 3}}})", 0, 0, 0, ""},
        {"bad-system.json", R"({"systemInformation": {"init": "x"}, )" + functions + "}", 1, 1, 0,
         "systemInformation.init: \"x\" is not a number in C notation\n"},
        {"not-json.json", R"({"hardwareAccess": {"pci": {"functions": [}}})", 0, 0, 0,
         "(top level): not valid JSON: line 1, column 43: expected a value\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file(c.name);
        testsupport::writeFile(path, c.text);
        // The setting lasts until the end of the loop body, so it still holds during both init()
        // and close(), and the next case starts with its own path.
        testsupport::ScopedEnv machineFile("KOV_MACHINE", path);
        // The counters run on for the whole process, so only differences mean anything. This one
        // has to be a copy: a reference to counters that are still moving would make every
        // difference 0.
        const machine::MachineFileReads before = machine::machineFileReads();
        testing::internal::CaptureStderr();
        const std::int32_t result = sinfcalls::init();
        // The capture ends before close(), so the text holds just what init() says. The state is
        // then closed in every case, failed ones too, so that the next init() starts afresh.
        const std::string said = testing::internal::GetCapturedStderr();
        sinfcalls::close();
        const machine::MachineFileReads& after = machine::machineFileReads();
        EXPECT_EQ(after.documents - before.documents, 1u);
        EXPECT_EQ(after.systemInformation - before.systemInformation, c.systemInformation);
        EXPECT_EQ(after.hardwareAccess - before.hardwareAccess, c.hardwareAccess);
        EXPECT_EQ(result, c.init);
        // The whole text is compared, not searched, so a message printed twice would fail. That is
        // how "reported once" is proved, and an empty expectation demands silence.
        EXPECT_EQ(said, c.stderrText.empty()
                            ? std::string()
                            : "KOVSYS32: machine file " + path + ": " + c.stderrText);
    }
}

TEST(MachineFile, EveryExampleAndFixtureMachineIsValid) {
    namespace fs = std::filesystem;
    const fs::path source = testsupport::sourceDir();
    std::size_t checked = 0;
    for (const fs::path& folder :
         {source / "examples" / "machines", source / "tests" / "reliability" / "machines"}) {
        // Files are taken as they are found, so a machine added to either folder is checked
        // without a change here. A folder that does not exist throws and fails the test.
        for (const auto& entry : fs::directory_iterator(folder)) {
            if (entry.path().extension() != ".json") continue;
            const std::string path = entry.path().string();
            SCOPED_TRACE(path);
            testing::internal::CaptureStderr();
            // Needed only because the section loaders want somewhere to store it. The value is not
            // checked, as a machine file may leave a component out and still be valid.
            bool given = false;
            machine::loadSystemInformationSection(path, "KOVSYS32", given);
            machine::loadHardwareAccessSection(path, "KOVRDX", given);
            EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
            EXPECT_TRUE(machine::checkMachineFile(path).ok);
            // A plain text search, so it asks only that the word stands in the file as a quoted
            // string. The loaders accept a file without a description; this is an extra demand on
            // the files kept in these folders.
            EXPECT_TRUE(testsupport::readFile(path).find("\"description\"") != std::string::npos);
            ++checked;
        }
    }
    // Without a lower limit the test would pass on empty folders, having checked nothing.
    EXPECT_GE(checked, 8u) << "the folders hold the machines";
}

// Machine files are read no further than 16 MiB: a file of exactly that size is read, one
// byte more is refused, and so is a 100 MB file, at once and with a message, never by running
// out of memory; an endless source (a device) is not a regular file and is not read at all.
TEST(MachineFile, ReadingIsBoundedAt16MiB) {
    testsupport::ScratchDir dir(false);
    const std::string head = R"({"systemInformation": {}})";
    struct Case {
        const char* name;
        std::uintmax_t size;  // padded with blanks; 0: the path is a device
        bool accepted;
    } cases[] = {
        {"exactly-16-MiB.json", machine::kMaxMachineFileSize, true},
        {"one-byte-more.json", machine::kMaxMachineFileSize + 1, false},
        {"100-MB.json", 100u * 1000u * 1000u, false},
#if !defined(_WIN32)
        {"/dev/zero", 0, false},
#endif
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = c.name;
        if (c.size != 0) {
            path = dir.file(c.name);
            // Blanks after the closing brace are valid JSON, so the two files around the limit
            // have the same meaning and differ only in size. A refusal of the larger one can then
            // come from nothing but its length.
            if (c.size <= machine::kMaxMachineFileSize + 1) {
                testsupport::writeFile(path, head + std::string(c.size - head.size(), ' '));
            } else {
                // Sparse: its size is all that matters, it must never be read.
                testsupport::writeFile(path, head);
                // Growing the file after writing gives it the wanted size without building 100 MB
                // of text in memory first.
                std::filesystem::resize_file(path, c.size);
            }
        }
        // The clock starts after the file has been made, so the time covers the load and the
        // capture, not the writing of up to 16 MiB.
        const auto begin = std::chrono::steady_clock::now();
        testing::internal::CaptureStderr();
        const bool loaded = machine::loadSystemInformation(path, "KOVSYS32").has_value();
        const std::string err = testing::internal::GetCapturedStderr();
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now() - begin)
                            .count();
        EXPECT_EQ(loaded, c.accepted) << err;
        if (!c.accepted) {
            // The two refusals have different reasons and must say so: a device is turned away for
            // its kind, before any size could be known, and a regular file for its size.
            EXPECT_NE(err.find(c.size == 0 ? "is a character device" : "is larger than 16 MiB"),
                      std::string::npos)
                << err;
        }
        std::printf("%s: %s in %lld ms\n", c.name, loaded ? "read" : "refused",
                    static_cast<long long>(ms));
        // A read without bound takes minutes or ends the process; a refusal takes moments.
        if (!c.accepted) {
            // The limit is generous, since it only has to separate a refusal from an attempt to
            // read without end. Accepted files are left out, because parsing 16 MiB may take a
            // while on a slow machine.
            EXPECT_LT(ms, 5000);
        }
    }
}

// The live source on a sysfs tree of a test's own: the header of a present function however
// long its config file is, the two answers for what is absent.
TEST(SysfsPciSource, RepliesCarryTheHeaderOnly) {
    testsupport::ScratchDir dir(false);
    namespace fs = std::filesystem;
    // A bus exists when class/pci_bus has an entry for it, and a function when bus/pci/devices has
    // one named by domain, bus, device and function. Only bus 0 is created, so buses 1 and 2 can
    // be asked for as missing ones.
    fs::create_directories(fs::path(dir.path()) / "class" / "pci_bus" / "0000:00");
    const fs::path bridge = fs::path(dir.path()) / "bus" / "pci" / "devices" / "0000:00:00.0";
    const fs::path nic = fs::path(dir.path()) / "bus" / "pci" / "devices" / "0000:00:03.1";
    fs::create_directories(bridge);
    fs::create_directories(nic);
    std::string extended(4096, '\0');
    // Steps of 7 modulo 256 do not repeat within 256 bytes, so the 64 expected bytes are all
    // different. A header read from the wrong place would not match, as it could with a constant
    // filling.
    for (std::size_t i = 0; i < extended.size(); ++i) extended[i] = static_cast<char>(i * 7);
    testsupport::writeFile((bridge / "config").string(), extended);
    testsupport::writeFile((nic / "config").string(), std::string("\xF4\x1A\x41\x10", 4));

    const SysfsPciSource source(dir.path());
    struct Case {
        std::uint32_t bus;
        std::uint8_t device, function;
        machine::PciAnswer answer;
        std::size_t bytes;
    };
    const Case cases[] = {
        {0, 0, 0, machine::PciAnswer::Present, 64},    // 4,096 bytes in the file
        {0, 3, 1, machine::PciAnswer::Present, 4},     // a short file gives what it holds
        {0, 3, 0, machine::PciAnswer::NoFunction, 0},  // another function of the device
        {0, 31, 7, machine::PciAnswer::NoFunction, 0}, {1, 0, 0, machine::PciAnswer::NoBus, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.bus) + ":" + std::to_string(c.device) + "." +
                     std::to_string(c.function));
        machine::Bytes config;
        EXPECT_EQ(source.pci({c.bus, c.device, c.function}, config), c.answer);
        if (c.answer != machine::PciAnswer::Present) continue;
        // The size has to be right before the bytes are compared, because the expected side is not
        // checked for length: a longer answer for the short file would be compared past the end of
        // its four bytes.
        ASSERT_EQ(config.size(), c.bytes);
        EXPECT_TRUE(std::equal(config.begin(), config.end(),
                               reinterpret_cast<const unsigned char*>(
                                   c.bytes == 64 ? extended.data() : "\xF4\x1A\x41\x10")));
    }

    // Which functions exist is listed when a scan begins (at 0:00.0): one that appears later
    // is found by the next scan; one that goes away answers as absent at once.
    const fs::path late = fs::path(dir.path()) / "bus" / "pci" / "devices" / "0000:00:05.0";
    fs::create_directories(late);
    // The length is given because the third byte is zero. Without it the string would end there
    // and the file would hold two bytes.
    testsupport::writeFile((late / "config").string(), std::string("\x86\x80\x00\x12", 4));
    machine::Bytes config;
    // The directory exists by now, but the functions were listed when the loop above asked for
    // 0:00.0, so this one is still unknown. Asking for 0:00.0 again starts a new scan, and the
    // same question then finds it.
    EXPECT_EQ(source.pci({0, 5, 0}, config), machine::PciAnswer::NoFunction);
    EXPECT_EQ(source.pci({0, 0, 0}, config), machine::PciAnswer::Present);
    EXPECT_EQ(source.pci({0, 5, 0}, config), machine::PciAnswer::Present);
    fs::remove_all(nic);
    // No new scan comes between the removal and this question. The function is still in the list,
    // but its config file can no longer be read, and that has to give NoFunction, not old bytes.
    EXPECT_EQ(source.pci({0, 3, 1}, config), machine::PciAnswer::NoFunction);
    EXPECT_EQ(source.pci({2, 0, 0}, config), machine::PciAnswer::NoBus);
}
