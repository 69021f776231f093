// eisacfg.dat: the reader (white-box, in a scratch folder that is the current directory) on
// files written by hand and by the writer, and the writer's refusal of bad lists.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "base/ByteOrder.h"
#include "framework/Str.h"
#include "gatherers/eisa/EisaConfigFile.h"
#include "gatherers/eisa/EisaScramble.h"
#include "tests/support/TestEnvironment.h"
#include "tools/eisacfg/EisaCfgWriter.h"

using testsupport::ScratchDir;

namespace {

// One product record as it lies in the file; the lengths and the offset default to those of
// a sound record whose text follows its header.
struct Record {
    std::string productId;  // the 8-byte field, padded with zero bytes
    std::string text;       // plain text, scrambled when written
    int recordLength = -1;
    int textLength = -1;
    int textOffset = -1;
};

std::string signature() {
    return std::string("SiEiSaCfG\0", 10);
}

std::string recordBytes(const Record& r) {
    std::string bytes(eisacfg::kRecordHeaderSize, '\0');
    std::string text = r.text;
    eisacfg::scramble(reinterpret_cast<unsigned char*>(text.data()), text.size());
    bytes += text;
    auto pick = [](int given, std::size_t sound) {
        return static_cast<std::uint16_t>(given >= 0 ? static_cast<std::size_t>(given) : sound);
    };
    le::put16(bytes.data(), 0, pick(r.recordLength, bytes.size()));
    le::put16(bytes.data(), 2, pick(r.textLength, r.text.size()));
    le::put16(bytes.data(), 4, pick(r.textOffset, eisacfg::kRecordHeaderSize));
    std::memcpy(bytes.data() + 6, r.productId.data(), std::min<std::size_t>(8, r.productId.size()));
    return bytes;
}

void writeConfig(const std::vector<Record>& records, const std::string& tail = "") {
    std::string file = signature();
    for (const Record& r : records) file += recordBytes(r);
    testsupport::writeFile(eisacfg::kFileName, file + tail);
}

EisaSlotRecord slotWithId(const char* id) {
    EisaSlotRecord slot;
    std::strncpy(slot.idString, id, sizeof slot.idString - 1);
    return slot;
}

std::vector<std::string> describe(const std::vector<const char*>& ids) {
    std::vector<EisaSlotRecord> slots;
    for (const char* id : ids) slots.push_back(slotWithId(id));
    std::vector<EisaDescription> table = readDescriptions(slots.data(), slots.size());
    EXPECT_EQ(table.size(), ids.size());
    std::vector<std::string> texts;
    for (const EisaDescription& entry : table) {
        // Every field must hold a terminated text within its 130 bytes.
        EXPECT_NE(std::memchr(entry.text, '\0', sizeof entry.text), nullptr);
        EXPECT_EQ(entry.manufacturerMessage, 0);
        texts.emplace_back(entry.text);
    }
    return texts;
}

// What the message library holds for "no description", as the reader must give it.
std::string noDescription() {
    Str message(eisacfg::kNoDescriptionMessage);
    std::string text = message.c_str();
    EXPECT_FALSE(text.empty()) << "the message library has no text for 11009";
    return text.substr(0, eisacfg::kMaxDescriptionLength);
}

}  // namespace

TEST(EisaConfigFile, MissingFileOrIdentifierGivesTheNoDescriptionMessage) {
    ScratchDir dir;
    const std::string none = noDescription();
    EXPECT_EQ(describe({"ABC1234", "DEF0001"}), (std::vector<std::string>{none, none}));

    // A folder of that name cannot be read: as if the file were missing.
    std::filesystem::create_directory(eisacfg::kFileName);
    EXPECT_EQ(describe({"ABC1234"}), std::vector<std::string>{none});
    std::filesystem::remove(eisacfg::kFileName);

    writeConfig({});  // the signature alone
    EXPECT_EQ(describe({"ABC1234", "DEF0001"}), (std::vector<std::string>{none, none}));

    writeConfig({{"ABC1234", "Known board"}});
    EXPECT_EQ(describe({"XYZ9999", "ABC1234"}), (std::vector<std::string>{none, "Known board"}));
}

TEST(EisaConfigFile, ShortFileOrOtherSignatureGivesEmptyTexts) {
    ScratchDir dir;
    const std::string valid = recordBytes({"ABC1234", "Known board"});
    const std::string files[] = {
        std::string("SiEiSa"),                   // shorter than the signature
        std::string("SiEiSaCfX\0", 10) + valid,  // another signature
        std::string("siEiSaCfG\0", 10) + valid,  // case counts
        std::string("SiEiSaCfGX", 10) + valid,   // no zero byte within the field
        std::string("SiEiSa\0CfG", 10) + valid,  // a shorter text within the field
    };
    for (const std::string& file : files) {
        testsupport::writeFile(eisacfg::kFileName, file);
        EXPECT_EQ(describe({"ABC1234", "DEF0001"}), (std::vector<std::string>{"", ""}))
            << testing::PrintToString(file.substr(0, 10));
    }
}

TEST(EisaConfigFile, EverySlotSearchesAllRecordsFromTheFirst) {
    ScratchDir dir;
    writeConfig({
        {"ZZZ0009", "A long text that a later shorter text must not leave any trace of"},
        {"DEF0001", "Second board"},
        {"ABC1234", "First of two"},
        {"ABC1234", "Second of two"},
        {"AAA0000", "Lowest identifier, last record"},
    });
    EXPECT_EQ(describe({"AAA0000", "ABC1234", "DEF0001", "ABC1234", "ZZZ0009"}),
              (std::vector<std::string>{"Lowest identifier, last record", "First of two",
                                        "Second board", "First of two",
                                        "A long text that a later shorter text must not leave "
                                        "any trace of"}));
}

TEST(EisaConfigFile, IdentifiersAreComparedWithinTheirFields) {
    ScratchDir dir;
    writeConfig({
        {std::string("ABC1234\0", 8), "Plain"},
        {std::string("AB\0\x01\x02\x03\x04\x05", 8), "Bytes after the zero ignored"},
        {std::string("QRS12345", 8), "No zero in the field"},
    });
    const std::string none = noDescription();
    EXPECT_EQ(describe({"ABC1234", "AB", "QRS1234"}),
              (std::vector<std::string>{"Plain", "Bytes after the zero ignored", none}));
}

TEST(EisaConfigFile, TextsEndAtTheirFirstZeroByteOrTheField) {
    ScratchDir dir;
    const std::string full(130, 'x');
    writeConfig({
        {"ABC0001", std::string("Net\0junk", 8)},
        {"ABC0002", full},
        {"ABC0003", ""},
    });
    EXPECT_EQ(describe({"ABC0001", "ABC0002", "ABC0003"}),
              (std::vector<std::string>{"Net", std::string(129, 'x'), ""}));
}

TEST(EisaConfigFile, DamagedRecordsEndTheSearch) {
    ScratchDir dir;
    const std::string none = noDescription();
    const Record wanted{"WAN0001", "Wanted"};
    struct Case {
        const char* what;
        std::vector<Record> records;
        std::string tail;
        std::string expected;
    } cases[] = {
        {"record length 0", {{"OTH0001", "Other", 0}, wanted}, "", none},
        {"record length 0 on the match", {{"WAN0001", "Found", 0}}, "", "Found"},
        {"text longer than the field", {{"OTH0001", std::string(131, 'y')}, wanted}, "", none},
        {"text past the end", {wanted, {"OTH0001", "Other", -1, 40, 5000}}, "", "Wanted"},
        {"text past the end, before the match",
         {{"OTH0001", "Other", -1, 40, 5000}, wanted},
         "",
         none},
        {"header past the end", {}, std::string("\x20\x00\x05", 3), none},
        {"record length beyond the file", {{"OTH0001", "Other", 60000}, wanted}, "", none},
    };
    for (const Case& c : cases) {
        writeConfig(c.records, c.tail);
        EXPECT_EQ(describe({"WAN0001"}), std::vector<std::string>{c.expected}) << c.what;
    }
}

// The writer, white-box: its bytes, and what the reader makes of them.
TEST(EisaConfigWriter, WritesTheRecordLayoutAndKeyStream) {
    std::vector<eisacfgtool::ProductEntry> entries;
    std::string error;
    ASSERT_TRUE(
        eisacfgtool::parseList("# comment\n\n  abc1234   AB  \r\n", "list.txt", entries, error))
        << error;
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].id, "ABC1234");
    EXPECT_EQ(entries[0].description, "AB");
    EXPECT_EQ(entries[0].line, 3u);
    // Signature; record length 16, text length 2, text at 14, identifier; 'A' ^ A5, 'B' ^ E0.
    const std::string expected = signature() + std::string(
                                                   "\x10\x00\x02\x00\x0E\x00"
                                                   "ABC1234\0"
                                                   "\xE4\xA2",
                                                   16);
    EXPECT_EQ(eisacfgtool::buildFile(entries), expected);
}

TEST(EisaConfigWriter, RoundTripThroughTheReader) {
    ScratchDir dir;
    const std::string longest(129, 'L');
    const std::string list =
        "DEF0001 Second board\n"
        "ABC1234\tFirst board, with a # inside\n"
        "XYZ00FF " +
        longest + "\n";
    std::vector<eisacfgtool::ProductEntry> entries;
    std::string error;
    ASSERT_TRUE(eisacfgtool::parseList(list, "list.txt", entries, error)) << error;
    testsupport::writeFile(eisacfg::kFileName, eisacfgtool::buildFile(entries));
    EXPECT_EQ(describe({"ABC1234", "XYZ00FF", "DEF0001"}),
              (std::vector<std::string>{"First board, with a # inside", longest, "Second board"}));
}

TEST(EisaConfigWriter, RefusesBadListsNamingFileAndLine) {
    struct Case {
        std::string list;
        std::string message;  // what the error must contain
    } cases[] = {
        {"ABC1234 Good\nAB1234 Short identifier\n", "list.txt:2: \"AB1234\" is not a product"},
        {"ABC12345 Too long\n", "list.txt:1: \"ABC12345\" is not"},
        {"A1C1234 Digit among the letters\n", "list.txt:1: \"A1C1234\" is not"},
        {"ABC12G4 Not hexadecimal\n", "list.txt:1: \"ABC12G4\" is not"},
        {"# c\nABC1234\n", "list.txt:2: no description for ABC1234"},
        {"ABC1234 " + std::string(130, 'd') + "\n",
         "list.txt:1: the description of ABC1234 has 130 bytes, at most 129 fit"},
        {"ABC1234 One\n\nabc1234 Two\n", "list.txt:3: ABC1234 is already described on line 1"},
    };
    for (const Case& c : cases) {
        std::vector<eisacfgtool::ProductEntry> entries;
        std::string error;
        EXPECT_FALSE(eisacfgtool::parseList(c.list, "list.txt", entries, error)) << c.list;
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
    }
}

#if !defined(_WIN32)
// The tool as a user runs it.
namespace {
int runTool(const std::string& arguments) {
    std::string command = testsupport::joinPath(testsupport::binDir(), "eisacfg") + " " +
                          arguments + " >stdout.txt 2>stderr.txt";
    int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
}  // namespace

TEST(EisaConfigTool, WritesAFileTheReaderUnderstands) {
    ScratchDir dir;
    testsupport::writeFile("list.txt", "# boards\nCPQ0591 EISA system board\nADP0001 SCSI\n");
    ASSERT_EQ(runTool("list.txt -o eisacfg.dat"), 0) << testsupport::readFile("stderr.txt");
    EXPECT_EQ(describe({"ADP0001", "CPQ0591"}),
              (std::vector<std::string>{"SCSI", "EISA system board"}));
}

TEST(EisaConfigTool, RefusesBadInputWithAMessageAndAFailureStatus) {
    ScratchDir dir;
    testsupport::writeFile("list.txt", "CPQ0591 EISA system board\nCPQ591 Broken\n");
    EXPECT_NE(runTool("list.txt -o eisacfg.dat"), 0);
    EXPECT_NE(testsupport::readFile("stderr.txt").find("list.txt:2:"), std::string::npos)
        << testsupport::readFile("stderr.txt");
    EXPECT_FALSE(testsupport::fileExists("eisacfg.dat"));

    EXPECT_NE(runTool("missing.txt -o eisacfg.dat"), 0);
    EXPECT_EQ(testsupport::readFile("stderr.txt"), "eisacfg: missing.txt does not exist\n");
}

TEST(EisaConfigTool, UsageErrorsAreOneLineWithStatusTwo) {
    ScratchDir dir;
    testsupport::writeFile("list.txt", "CPQ0591 EISA system board\n");
    for (const char* arguments : {"", "list.txt", "-o eisacfg.dat", "--bogus list.txt -o x.dat",
                                  "list.txt -o", "a.txt b.txt -o x.dat"}) {
        EXPECT_EQ(runTool(arguments), 2) << arguments;
        const std::string error = testsupport::readFile("stderr.txt");
        EXPECT_EQ(error.rfind("eisacfg: ", 0), 0u) << arguments << ": " << error;
        EXPECT_EQ(std::count(error.begin(), error.end(), '\n'), 1) << arguments << ": " << error;
        EXPECT_FALSE(testsupport::fileExists("eisacfg.dat")) << arguments;
        EXPECT_FALSE(testsupport::fileExists("x.dat")) << arguments;
    }
    ASSERT_EQ(runTool("--help"), 0);
    EXPECT_NE(testsupport::readFile("stdout.txt").find("--output"), std::string::npos);
    EXPECT_EQ(testsupport::readFile("stderr.txt"), "");
    ASSERT_EQ(runTool("--version"), 0);
    const std::string version = testsupport::readFile("stdout.txt");
    EXPECT_EQ(version.rfind("eisacfg ", 0), 0u) << version;
    EXPECT_EQ(std::count(version.begin(), version.end(), '\n'), 1) << version;
}

TEST(EisaConfigTool, TheExampleListBuildsTheExampleFile) {
    // The build writes examples/eisacfg.dat from examples/eisacfg.txt with the tool.
    const std::string built =
        testsupport::joinPath(testsupport::binDir(), "../examples/eisacfg.dat");
    ASSERT_TRUE(testsupport::fileExists(built));
    std::vector<eisacfgtool::ProductEntry> entries;
    std::string error;
    const std::string list = testsupport::sourceDir() + "/examples/eisacfg.txt";
    ASSERT_TRUE(eisacfgtool::parseList(testsupport::readFile(list), list, entries, error)) << error;
    EXPECT_EQ(testsupport::readFile(built), eisacfgtool::buildFile(entries));
}
#endif
