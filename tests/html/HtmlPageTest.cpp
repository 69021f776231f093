// The machine page's parts: the PCI tree drawn as lspci -t draws it, text escaped for HTML
// and SVG, and the pages written by the host beside a run and from a folder of documents.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "host/html/HtmlEscape.h"
#include "host/html/PciTree.h"
#include "tests/host/HostProcess.h"
#include "tests/support/TestEnvironment.h"

using host::html::PciTreeAddress;
using host::html::PciTreeFunction;
using testsupport::joinPath;
using testsupport::ScopedEnv;
using testsupport::ScratchDir;

namespace fs = std::filesystem;

namespace {

std::string machine(const std::string& name) {
    return testsupport::exampleMachinePath(name);
}

std::vector<std::string> filesIn(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::size_t count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

}  // namespace

// Two root buses; a bridge with two functions behind it; a bridge behind a bridge, so the
// outer one spans two buses; a function whose parent is not among the functions.
TEST(PciTree, DrawsRootBusesBridgesAndBranchesAsLspciDoes) {
    const PciTreeAddress root{0, 0, 0, 0}, port1{0, 0, 1, 0}, port1c{0, 0, 0x1c, 0},
        isa{0, 0, 0x1f, 0}, gpu{0, 1, 0, 0}, audio{0, 1, 0, 1}, bridge{0, 2, 0, 0}, nic{0, 3, 0, 0},
        far{0, 0x3a, 0, 0};
    const PciTreeAddress lost{0, 0x3a, 0, 0};
    std::vector<PciTreeFunction> functions = {
        {nic, bridge},    {far, PciTreeAddress{0, 0x39, 0, 0}},
        {isa, {}},        {gpu, port1},
        {bridge, port1c}, {root, {}},
        {audio, port1},   {port1c, {}},
        {port1, {}}};
    const auto lines = host::html::drawPciTree(functions);
    const std::vector<std::string> expected = {
        "-+-[0000:00]-+-00.0",
        " |           +-01.0-[01]--+-00.0",
        " |           |            \\-00.1",
        " |           +-1c.0-[02-03]----00.0-[03]----00.0",
        " |           \\-1f.0",
        " \\-[0000:3a]---00.0",
    };
    ASSERT_EQ(lines.size(), expected.size());
    for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i].text, expected[i]) << i;
    // Each line names the functions drawn on it, so the bridge on line 4 can be marked.
    EXPECT_EQ(lines[1].functions, (std::vector<PciTreeAddress>{port1, gpu}));
    EXPECT_EQ(lines[3].functions, (std::vector<PciTreeAddress>{port1c, bridge, nic}));
    EXPECT_EQ(lines[5].functions, (std::vector<PciTreeAddress>{lost}));
    // A single root bus has no branch of its own; another domain is named by it.
    const auto one = host::html::drawPciTree({{{0x10, 0, 2, 0}, {}}, {{0x10, 0, 3, 1}, {}}});
    ASSERT_EQ(one.size(), 2u);
    EXPECT_EQ(one[0].text, "-[0010:00]-+-02.0");
    EXPECT_EQ(one[1].text, "           \\-03.1");
    EXPECT_EQ(host::html::pciTreeAddressText({0x10, 0, 3, 1}), "0010:00:03.1");
}

TEST(HtmlEscape, MarkupCharactersControlsAndBadBytesAreNeutralised) {
    const struct {
        std::string given, expected;
    } cases[] = {
        {"PCIE_X16 SLOT1", "PCIE_X16 SLOT1"},
        {"<script>a&b</script>", "&lt;script&gt;a&amp;b&lt;/script&gt;"},
        {"\"x\" 'y'", "&quot;x&quot; &#39;y&#39;"},
        {"&amp;", "&amp;amp;"},
        {std::string("a\0b\x1b\x7f", 5),
         "a\xEF\xBF\xBD"
         "b\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"tab\tline\n", "tab\tline\n"},
        {"caf\xC3\xA9 \xE2\x80\x94", "caf\xC3\xA9 \xE2\x80\x94"},                    // UTF-8 kept
        {"\xC3(\xFF\xE2\x80", "\xEF\xBF\xBD(\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // cut short
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                                    // overlong '/'
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},                    // a surrogate
    };
    for (const auto& c : cases) EXPECT_EQ(host::html::escape(c.given), c.expected) << c.given;

    // A machine's page named in a link: nothing in its name may end the file name or the
    // attribute.
    EXPECT_EQ(host::html::linkSegment("rack-2_a.html"), "rack-2_a.html");
    EXPECT_EQ(host::html::linkSegment("a#b?c%d/e \"f\".html"), "a%23b%3Fc%25d%2Fe%20%22f%22.html");
    EXPECT_EQ(host::html::linkSegment("caf\xC3\xA9"), "caf%C3%A9");
}

// The page beside a run: written with the run, its failure a failure of the run, and a
// refused run's page saying it was refused.
TEST(HostHtml, ThePageIsWrittenWithTheRunAndItsFailureFailsTheRun) {
    ScratchDir dir;
    ScopedEnv registry{"DOVOZIR_REGISTRY", dir.file("registry.reg")};
    auto r = hosttest::runHost({"--data-dir", dir.path(), "--machine", machine("pcie-links.json"),
                                "--html", dir.file("page.html"), "--json"},
                               dir.path());
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const auto doc = nlohmann::json::parse(r.out);
    const std::string page = testsupport::readFile(dir.file("page.html"));
    ASSERT_FALSE(doc["overview"]["slots"].empty());
    EXPECT_EQ(count(page, "<g class=\"slot "), doc["overview"]["slots"].size());
    EXPECT_NE(page.find("Run: done"), std::string::npos);
    EXPECT_NE(page.find("VGA compatible controller: NVIDIA Corporation"), std::string::npos);
    // The page of the same document read back from a file is the same page but for its time:
    // the numbers of a document in memory and of one parsed are read alike.
    fs::create_directory(dir.file("docs"));
    testsupport::writeFile(dir.file("docs/pcie-links.json"), r.out);
    ASSERT_EQ(
        hosttest::runHost({"html", dir.file("docs"), "-o", dir.file("docs")}, dir.path()).exitCode,
        0);
    auto withoutTime = [](std::string p) {
        const auto at = p.find("<dt>Time</dt>");
        return at == std::string::npos ? p : p.erase(at, p.find('\n', at) - at);
    };
    EXPECT_EQ(withoutTime(testsupport::readFile(dir.file("docs/pcie-links.html"))),
              withoutTime(page));
    fs::remove_all(dir.file("docs"));

    fs::create_directory(dir.file("taken"));
    for (const std::string& target : {dir.file("missing/p.html"), dir.file("taken")}) {
        auto failed = hosttest::runHost(
            {"--data-dir", dir.path(), "--machine", machine("pcie-links.json"), "--html", target},
            dir.path());
        EXPECT_EQ(failed.exitCode, 1) << target;
        const std::string error = "the page (--html): cannot write " + target + ": ";
        EXPECT_NE(failed.err.find("dovozir-host: " + error), std::string::npos) << failed.err;
        EXPECT_EQ(std::count(failed.err.begin(), failed.err.end(), '\n'), 1) << failed.err;
        EXPECT_NE(failed.out.find("\nResult: failed (exit status 1): " + error), std::string::npos);
    }
    EXPECT_TRUE(fs::is_empty(dir.file("taken")));

    auto refused = hosttest::runHost({"--data-dir", dir.path(), "--machine",
                                      dir.file("no-such.json"), "--html", dir.file("page.html")},
                                     dir.path());
    EXPECT_EQ(refused.exitCode, 1);
    const std::string refusedPage = testsupport::readFile(dir.file("page.html"));
    EXPECT_NE(refusedPage.find("Run: failed (exit status 1)"), std::string::npos);
    EXPECT_NE(refusedPage.find("no-such"), std::string::npos);
    EXPECT_EQ(refusedPage.find("<g class=\"slot "), std::string::npos);
    EXPECT_EQ(filesIn(dir.path()), (std::vector<std::string>{"KOVRDMI.BAG", "page.html", "taken"}));
}

// A folder of documents: a page for each host document, an index of them, and each file
// that is not one named on standard error and left out. A document whose texts carry markup
// shows them as text.
TEST(HtmlFolder, OnePagePerDocumentAnIndexAndEveryOtherFileNamed) {
    ScratchDir dir;
    ScopedEnv registry{"DOVOZIR_REGISTRY", dir.file("registry.reg")};
    fs::create_directory(dir.file("docs"));
    auto r = hosttest::runHost(
        {"--data-dir", dir.path(), "--machine", machine("pcie-links.json"), "--json"}, dir.path());
    ASSERT_EQ(r.exitCode, 0) << r.err;
    testsupport::writeFile(dir.file("docs/pcie-links.json"), r.out);
    // The same document with markup in a designation, a card's name and an error.
    auto hostile = nlohmann::json::parse(r.out);
    const std::string planted = "</text><script>alert(1)</script><svg onload=\"x()\">";
    hostile["overview"]["slots"][0]["firmware"]["designation"] = planted;
    hostile["packets"][1]["decoded"]["buses"][1]["functions"][0]["names"]["vendor"] = planted;
    hostile["errors"] = {planted};
    hostile["ok"] = false;
    hostile["exitStatus"] = 5;
    testsupport::writeFile(dir.file("docs/hostile.json"), hostile.dump());
    testsupport::writeFile(dir.file("docs/broken.json"), "{\"ok\": tr");
    testsupport::writeFile(dir.file("docs/other.json"), "{\"ok\": true}");
    testsupport::writeFile(dir.file("docs/notes.txt"), "not a document");
    // A pipe named like a document is not read (it would never end).
    ASSERT_EQ(mkfifo(dir.file("docs/pipe.json").c_str(), 0600), 0);

    auto pages = hosttest::runHost({"html", dir.file("docs"), "-o", dir.file("out")}, dir.path());
    EXPECT_EQ(pages.exitCode, 1);
    EXPECT_EQ(std::count(pages.err.begin(), pages.err.end(), '\n'), 3) << pages.err;
    EXPECT_NE(pages.err.find("dovozir-host: html: " + dir.file("docs/pipe.json") +
                             ": is not a regular file\n"),
              std::string::npos)
        << pages.err;
    EXPECT_NE(
        pages.err.find("dovozir-host: html: " + dir.file("docs/broken.json") + ": is not JSON\n"),
        std::string::npos)
        << pages.err;
    EXPECT_NE(pages.err.find("dovozir-host: html: " + dir.file("docs/other.json") +
                             ": is not a dovozir-host JSON document"),
              std::string::npos)
        << pages.err;
    EXPECT_EQ(filesIn(dir.file("out")),
              (std::vector<std::string>{"hostile.html", "index.html", "pcie-links.html"}));

    const std::string bad = testsupport::readFile(dir.file("out/hostile.html"));
    EXPECT_EQ(bad.find("<script"), std::string::npos);
    EXPECT_EQ(bad.find("<svg onload"), std::string::npos);
    EXPECT_EQ(bad.find("</text><"), std::string::npos);
    EXPECT_GE(count(bad, "&lt;/text&gt;&lt;script&gt;alert(1)&lt;/script&gt;"), 3u);

    const std::string index = testsupport::readFile(dir.file("out/index.html"));
    EXPECT_NE(index.find("<a href=\"pcie-links.html\">pcie-links</a>"), std::string::npos);
    EXPECT_NE(index.find("<a href=\"hostile.html\">hostile</a>"), std::string::npos);
    // pcie-links: five slots, one empty; three functions whose links run below both ends
    // (the graphics card's two functions narrower, the disk slower), and three slots in
    // trouble: those two, and one the firmware says is in use with no link on its port.
    EXPECT_NE(index.find("<td>4 of 5 slots filled</td><td class=\"bad\">3 links, 3 slots</td>"),
              std::string::npos)
        << index;
    EXPECT_NE(index.find("failed (exit status 5): &lt;/text&gt;"), std::string::npos);

    // Nothing to make a page of is a failure too.
    fs::create_directory(dir.file("empty"));
    auto none = hosttest::runHost({"html", dir.file("empty"), "-o", dir.file("out2")}, dir.path());
    EXPECT_EQ(none.exitCode, 1);
    EXPECT_EQ(none.err,
              "dovozir-host: html: " + dir.file("empty") + ": holds no *.json document\n");
}
