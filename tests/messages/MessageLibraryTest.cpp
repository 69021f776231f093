// The message-text library as the gatherers use it: Str(messageId) over the built KOVMSG32,
// in this process and in child processes that start without it.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "framework/MessageLibrary.h"
#include "framework/Str.h"
#include "gatherers/eisa/EisaVendorTable.h"
#include "gatherers/pci/PciVendorTable.h"
#include "platform/Platform.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TestEnvironment.h"

using testsupport::binDir;
using testsupport::joinPath;

namespace {

#if defined(_WIN32)
const char kLibraryFile[] = "KOVMSG32.DLL";
const char kHelper[] = "message_helper.exe";
#else
const char kLibraryFile[] = "libkovmsg32.so";
const char kHelper[] = "message_helper";
#endif

// The variant built from tests/messages/long-messages.txt.
std::string variantDir() {
    return joinPath(binDir(), "longmessages");
}

// Letters A to Z over and over, as the long test messages are written.
std::string letters(std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s.push_back(static_cast<char>('A' + i % 26));
    return s;
}

std::vector<std::uint32_t> numbersTheGatherersUse() {
    std::vector<std::uint32_t> ids = {1016, 1018, 1037, 1140, 11009, 5067};
    for (std::uint32_t id = 1559; id <= 1590; ++id) ids.push_back(id);
    for (std::size_t i = 0; i < kPciVendorRowCount; ++i)
        ids.push_back(kPciVendorTable[i].messageId);
    for (std::size_t i = 0; i < kEisaVendorRowCount; ++i)
        ids.push_back(kEisaVendorTable[i].messageId);
    return ids;
}

}  // namespace

TEST(MessageLibrary, EveryNumberTheGatherersUseHasText) {
    for (std::uint32_t id : numbersTheGatherersUse()) {
        Str text(id);
        ASSERT_NE(text.text(), nullptr) << id;
        EXPECT_GT(text.length(), 0u) << id;
        EXPECT_EQ(text.capacity(), text.length() + 1) << id;
    }
}

TEST(MessageLibrary, TextsAreTheTableFileVerbatim) {
    std::ifstream in(joinPath(testsupport::sourceDir(), "providers/kovmsg32/messages.txt"),
                     std::ios::binary);
    ASSERT_TRUE(in);
    std::string line;
    int messages = 0;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        auto tab = line.find('\t');
        ASSERT_NE(tab, std::string::npos) << line;
        auto id = static_cast<std::uint32_t>(std::stoul(line.substr(0, tab)));
        EXPECT_STREQ(Str(id).c_str(), line.substr(tab + 1).c_str()) << id;
        ++messages;
    }
    EXPECT_GT(messages, 0);
}

TEST(MessageLibrary, NumbersWithoutMessageHaveNoText) {
    for (std::uint32_t id : {0u, 1u, 1017u, 31042u, 31094u, 32261u, 65535u}) {
        Str text(id);
        EXPECT_EQ(text.text(), nullptr) << id;
        EXPECT_EQ(text.capacity(), 0u) << id;
    }
    // String resource numbers are 16 bits wide: both builds read only the low word.
    EXPECT_STREQ(Str(0x10000u + 1016u).c_str(), Str(1016u).c_str());
}

TEST(MessageLibrary, ReadsAtMost255Characters) {
    platform::Module variant =
        platform::loadLibrary(joinPath(variantDir(), "KOVMSG32.DLL").c_str(), true);
    ASSERT_NE(variant, nullptr);

    struct Case {
        std::uint32_t id;
        std::string text;
    } cases[] = {
        {100, letters(255)},
        {101, letters(255)},  // 256 characters: the last is cut
        {102, letters(255)},  // 300 characters
        {110, "A \"quoted\" name; [bracketed] back\\slash \\n \\\\ and ${NOT_A_VARIABLE}"},
        {1016, "Empty slot of the variant table"},  // the given module, not the message library
    };
    for (const auto& c : cases) {
        Str text(c.id, variant);
        EXPECT_STREQ(text.c_str(), c.text.c_str()) << c.id;
        EXPECT_EQ(text.capacity(), c.text.size() + 1) << c.id;
    }

    // The service itself cuts to the buffer: size - 1 characters and a NUL.
    char small[10];
    EXPECT_EQ(platform::loadMessageString(variant, 102, small, sizeof small), 9);
    EXPECT_STREQ(small, letters(9).c_str());
    EXPECT_EQ(platform::loadMessageString(variant, 103, small, sizeof small), 0);
    platform::freeLibrary(variant);
}

TEST(MessageLibrary, HoldsTextsOnly) {
    platform::Module library =
        platform::loadLibrary(joinPath(binDir(), "KOVMSG32.DLL").c_str(), true);
    ASSERT_NE(library, nullptr);
#if defined(_WIN32)
    // A resource-only module: LoadStringA reads it, there is nothing to call.
    EXPECT_EQ(platform::libraryProc(library, "KovMsgLoadString"), nullptr);
#else
    // The lookup is the one entry point; the table behind it stays private.
    EXPECT_NE(platform::libraryProc(library, "KovMsgLoadString"), nullptr);
    EXPECT_EQ(platform::libraryProc(library, "kMessageTable"), nullptr);
    EXPECT_EQ(platform::libraryProc(library, "kMessageCount"), nullptr);
#endif
    platform::freeLibrary(library);
}

class MessageLibraryProcess : public ::testing::Test {
  protected:
    // A folder holding a copy of the helper program and, when asked, of a message library.
    void prepare(const std::string& libraryFrom) {
        helper_ = scratch_.file(kHelper);
        ASSERT_TRUE(testsupport::copyFile(joinPath(binDir(), kHelper), helper_));
        if (!libraryFrom.empty()) {
            ASSERT_TRUE(testsupport::copyFile(joinPath(libraryFrom, kLibraryFile),
                                              scratch_.file(kLibraryFile)));
        }
        libraryDir_ = libraryFrom.empty() ? "" : scratch_.path();
    }
    int run(const std::vector<std::string>& args) {
        return testsupport::runChild(helper_, args, scratch_.path(), libraryDir_);
    }

    testsupport::ScratchDir scratch_{false};
    std::string helper_, libraryDir_;
};

TEST_F(MessageLibraryProcess, MissingMessageLibraryEndsTheProcessWith99) {
    prepare("");
    ASSERT_FALSE(testsupport::fileExists(scratch_.file(kLibraryFile)));
    EXPECT_EQ(run({"text", "1016", scratch_.file("out.txt")}), messages::kExitNoMessageLibrary);
    EXPECT_FALSE(testsupport::fileExists(scratch_.file("out.txt")));
}

TEST_F(MessageLibraryProcess, FoundMessageLibraryGivesTheText) {
    prepare(binDir());
    ASSERT_EQ(run({"text", "1016", scratch_.file("out.txt")}), 0);
    EXPECT_EQ(testsupport::readFile(scratch_.file("out.txt")), Str(1016u).c_str());
}

TEST_F(MessageLibraryProcess, LongMessageThroughTheMessageLibraryIsCut) {
    prepare(variantDir());
    ASSERT_EQ(run({"text", "102", scratch_.file("out.txt")}), 0);
    EXPECT_EQ(testsupport::readFile(scratch_.file("out.txt")), letters(255));
}

TEST_F(MessageLibraryProcess, LoadedOnFirstUseAndOnlyOnce) {
    prepare(binDir());
    EXPECT_EQ(run({"once", "31042"}), 0)
        << "2: loaded before the first text, 3: text for a missing message, "
           "4: loaded more than once, 5: not loaded";
}
