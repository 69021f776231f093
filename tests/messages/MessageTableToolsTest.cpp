// The tools that make the message library's sources: msggen, which writes the committed
// table, and MessageSource.cmake, which turns a table into the .rc or .cpp at build time.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>

#include "tests/support/TestEnvironment.h"

using testsupport::joinPath;
using testsupport::readFile;
using testsupport::writeFile;

namespace {

const char kPciIds[] = "/usr/share/misc/pci.ids";
const char kPnpIds[] = "/usr/share/hwdata/pnp.ids";

int run(const std::string& command) {
    int status = std::system((command + " >/dev/null 2>&1").c_str());
    return (status != -1 && WIFEXITED(status)) ? WEXITSTATUS(status) : -1;
}

std::string msggen(const std::string& wording, const std::string& output) {
    return "'" + joinPath(testsupport::binDir(), "msggen") + "' --pci-ids " + kPciIds +
           " --pnp-ids " + kPnpIds + " --wording '" + wording + "' --output '" + output + "'";
}

std::string committedWording() {
    return joinPath(testsupport::sourceDir(), "tools/msggen/wording.txt");
}

int generate(const std::string& input, const std::string& output, const char* format) {
    return run(std::string("'") + CMAKE_COMMAND_PATH + "' -DINPUT='" + input + "' -DOUTPUT='" +
               output + "' -DFORMAT=" + format + " -P '" + MESSAGE_SOURCE_SCRIPT + "'");
}

bool haveDatabases() {
    return testsupport::fileExists(kPciIds) && testsupport::fileExists(kPnpIds);
}

}  // namespace

TEST(Msggen, RegeneratesTheCommittedTable) {
    if (!haveDatabases()) GTEST_SKIP() << "pci.ids or hwdata is not installed";
    testsupport::ScratchDir scratch;
    ASSERT_EQ(run(msggen(committedWording(), scratch.file("messages.txt"))), 0);
    EXPECT_EQ(readFile(scratch.file("messages.txt")),
              readFile(joinPath(testsupport::sourceDir(), "providers/kovmsg32/messages.txt")))
        << "the committed table is stale: regenerate it (tools/msggen/README.md)";
}

TEST(Msggen, RefusesATableWithANameMissing) {
    if (!haveDatabases()) GTEST_SKIP() << "pci.ids or hwdata is not installed";
    testsupport::ScratchDir scratch;
    std::string wording = readFile(committedWording());
    struct Case {
        const char* drop;  // a line of the wording file, without its line end
    } cases[] = {{"pci 1085\tPCI vendor 1085"},
                 {"eisa QXR\tEISA manufacturer QXR"},
                 {"1584\tHost bridge"},
                 {"11009\tAdapter not described"}};
    for (const auto& c : cases) {
        std::string cut = wording;
        auto at = cut.find(std::string(c.drop) + "\n");
        ASSERT_NE(at, std::string::npos) << c.drop;
        cut.erase(at, std::string(c.drop).size() + 1);
        writeFile(scratch.file("wording.txt"), cut);
        EXPECT_NE(run(msggen(scratch.file("wording.txt"), scratch.file("out.txt"))), 0) << c.drop;
        EXPECT_FALSE(testsupport::fileExists(scratch.file("out.txt"))) << c.drop;
    }
}

TEST(MessageSource, EscapesForBothCompilers) {
    testsupport::ScratchDir scratch;
    writeFile(scratch.file("in.txt"), "# comment\n\n007\tA \"q\" b\\c; [d] ${E}\n65535\tlast\n");
    ASSERT_EQ(generate(scratch.file("in.txt"), scratch.file("out.rc"), "rc"), 0);
    std::string rc = readFile(scratch.file("out.rc"));
    EXPECT_NE(rc.find("    7, \"A \"\"q\"\" b\\\\c; [d] ${E}\"\n"), std::string::npos) << rc;
    EXPECT_NE(rc.find("    65535, \"last\"\n"), std::string::npos) << rc;

    ASSERT_EQ(generate(scratch.file("in.txt"), scratch.file("out.cpp"), "cpp"), 0);
    std::string cpp = readFile(scratch.file("out.cpp"));
    EXPECT_NE(cpp.find("    {7, \"A \\\"q\\\" b\\\\c; [d] ${E}\"},\n"), std::string::npos) << cpp;
    EXPECT_NE(cpp.find("kMessageCount = 2;"), std::string::npos) << cpp;
}

TEST(MessageSource, RejectsMalformedTables) {
    testsupport::ScratchDir scratch;
    const char* tables[] = {
        "200\tb\n100\ta\n",  // not ascending
        "100\ta\n100\tb\n",  // a number twice
        "100 a\n",           // no tab
        "100\t\n",           // empty text
        "65536\ta\n",        // not a string resource number
        "100\ta\xE9\n",      // not ASCII
        "100\ta\tb\n",       // a tab inside the text
        "# only a comment\n",
    };
    for (const char* table : tables) {
        writeFile(scratch.file("in.txt"), table);
        testsupport::removeFile(scratch.file("out.cpp"));
        EXPECT_NE(generate(scratch.file("in.txt"), scratch.file("out.cpp"), "cpp"), 0) << table;
        EXPECT_FALSE(testsupport::fileExists(scratch.file("out.cpp"))) << table;
    }
}
