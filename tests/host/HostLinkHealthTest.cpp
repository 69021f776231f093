// The host's PCI Express link readings as a user gets them, judged by lspci itself where it
// is installed, and the same readings from a configuration-manager recording (under Wine
// too) as from the machine file of the same machine.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>

#include "tests/host/HostProcess.h"
#include "tests/host/InventorySchema.h"
#include "tests/host/PcieConfigBuilder.h"
#include "tests/support/TestEnvironment.h"

using linktest::Express;
using linktest::Function;
using nlohmann::json;
using testsupport::joinPath;
using testsupport::ScopedEnv;
using testsupport::ScratchDir;

namespace {

std::string examples(const std::string& folder, const std::string& name) {
    return joinPath(joinPath(joinPath(testsupport::sourceDir(), "examples"), folder), name);
}

// One test's surroundings: a scratch folder that is also the host's data folder. The folder is
// declared first because members are initialised in order and the registry path is built from it.
struct World {
    ScratchDir dir;
#if !defined(_WIN32)
    ScopedEnv registry{"DOVOZIR_REGISTRY", dir.file("registry.reg")};
#endif
    // Runs the host with the JSON form switched on and returns the parsed document. The checks are
    // EXPECT because ASSERT needs a function that returns nothing, so after a failure the caller
    // still gets a document to handle.
    json run(std::vector<std::string> args) {
        args.insert(args.begin(), {"--data-dir", dir.path()});
        args.push_back("--json");
        const hosttest::HostResult r = hosttest::runHost(args, dir.path());
        EXPECT_EQ(r.exitCode, 0) << r.err;
        // The last argument turns exceptions off: output that is not JSON becomes a discarded
        // value, which the next check reports together with the output itself.
        json doc = json::parse(r.out, nullptr, false);
        EXPECT_FALSE(doc.is_discarded()) << r.out;
        return doc;
    }
};

// Indexes the functions of "pciLinks" by their address. A document without that object gives an
// empty map, so callers check the size or emptiness before they compare. A repeated address would
// keep its last entry and show up as a wrong size.
std::map<std::string, json> byAddress(const json& doc) {
    std::map<std::string, json> out;
    if (!doc.contains("pciLinks") || !doc["pciLinks"].is_object()) return out;
    for (const auto& f : doc["pciLinks"]["functions"]) out[f["address"]] = f;
    return out;
}

// Marked as possibly unused because its one caller, judgeByLspci, is compiled out on Windows.
[[maybe_unused]] bool hasFinding(const json& f, const std::string& kind) {
    for (const auto& x : f["findings"])
        if (x["kind"] == kind) return true;
    return false;
}

#if !defined(_WIN32)
// What `lspci -vv` prints of one function's link.
struct LspciLink {
    // Set when an LnkCap line was read. While it is false, the speeds stay empty and the widths
    // stay -1.
    bool hasLink = false;
    std::string capSpeed, staSpeed;
    int capWidth = -1, staWidth = -1;
    bool speedDowngraded = false, widthDowngraded = false;
    std::string lowestSupported, highestSupported;  // LnkCap2, where lspci prints it
};

// The first lspci found in the usual places, or an empty string, on which the test skips itself.
std::string lspciProgram() {
    for (const char* p : {"/usr/bin/lspci", "/usr/sbin/lspci", "/bin/lspci"})
        if (testsupport::fileExists(p)) return p;
    return {};
}

// Has lspci decode the dump instead of the machine's own devices and reads its text line by line.
// A line that starts with an address opens a function, and the register lines after it belong to
// that function until the next address.
std::map<std::string, LspciLink> lspciLinks(const std::string& dump, const std::string& scratch) {
    const hosttest::HostResult r =
        hosttest::runProgram(lspciProgram(), {"-F", dump, "-vv"}, scratch);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::map<std::string, LspciLink> out;
    std::istringstream in(r.out);
    std::string line, current;
    // Anchored at the start of the line, so indented detail lines cannot open a function. The
    // address has no domain part and must be spelt like the host's, since it is the key the two
    // maps are matched by.
    const std::regex head(R"(^([0-9a-f]{2}:[0-9a-f]{2}\.[0-7]) )");
    // The colon right after LnkCap keeps this from matching the LnkCap2 line.
    const std::regex cap(R"(LnkCap:\s.*Speed ([0-9.]+)GT/s, Width x([0-9]+))");
    // The optional groups 2 and 4 carry the verdicts: "Speed 2.5GT/s (downgraded), Width x8" gives
    // speed 2.5 with group 2 matched, and width 8 with group 4 unmatched.
    const std::regex sta(
        R"(LnkSta:\s+Speed ([0-9.]+)GT/s( \(downgraded\))?, Width x([0-9]+)( \(downgraded\))?)");
    // A range such as "2.5-8GT/s" gives 2.5 in group 1 and 8 in group 3. A single speed leaves
    // group 3 unmatched and then counts as both lowest and highest.
    const std::regex cap2(R"(LnkCap2: Supported Link Speeds: ([0-9.]+)(-([0-9.]+))?GT/s)");
    std::smatch m;
    while (std::getline(in, line)) {
        if (std::regex_search(line, m, head)) {
            current = m[1];
            // Creates the entry even if no link line follows, so that functions without a link are
            // still counted and compared.
            out[current];
        } else if (std::regex_search(line, m, cap)) {
            out[current].hasLink = true;
            out[current].capSpeed = m[1];
            out[current].capWidth = std::stoi(m[2]);
        } else if (std::regex_search(line, m, cap2)) {
            out[current].lowestSupported = m[1];
            out[current].highestSupported = m[3].matched ? m[3].str() : m[1].str();
        } else if (std::regex_search(line, m, sta)) {
            out[current].staSpeed = m[1];
            out[current].speedDowngraded = m[2].matched;
            out[current].staWidth = std::stoi(m[3]);
            out[current].widthDowngraded = m[4].matched;
        }
    }
    return out;
}

// Every speed code and width x1 to x16 on a root port and the card below it, each port type,
// a switch (upstream port, downstream port, legacy endpoint), a function without the
// capability, and a port that limits its card.
std::vector<Function> builtMachine() {
    std::vector<Function> fs;
    // No Express part: this is the one function expected under "no capability".
    fs.push_back(linktest::make(0, 0, 0, 0x8086, 0x3E0F, 0x060000));
    const std::uint8_t widths[] = {1, 2, 4, 8, 12, 16};
    // k serves at once as the port's device number, the bus below it, the speed code and the index
    // into the widths.
    for (std::uint8_t k = 1; k <= 6; ++k) {
        // For k = 1 to 6 the current widths come to 1, 1, 4, 4, 12 and 8, and the current speed
        // codes to 1, 2, 1, 1, 5 and 6.
        const std::uint8_t w = widths[k - 1];
        // Link Status: in turn full, narrower, slower, both, full, narrower.
        const std::uint8_t staWidth = (k == 2 || k == 4 || k == 6) ? w / 2 : w;
        const std::uint8_t staSpeed = (k == 3 || k == 4) ? 1 : k;
        // The last value sets the low k bits, one for each speed code up to k: 7 for k = 3. Port
        // and card get the same limits, so a reduced link is below both ends.
        Function port = linktest::make(
            0, k, 0, 0x8086, static_cast<std::uint16_t>(0x1900 + k), 0x060400, k,
            Express{4, k, w, staSpeed, staWidth, 2, static_cast<std::uint8_t>((1 << k) - 1)});
        Function card = linktest::make(
            k, 0, 0, 0x10DE, static_cast<std::uint16_t>(0x2000 + k), 0x030000, std::nullopt,
            Express{0, k, w, staSpeed, staWidth, 2, static_cast<std::uint8_t>((1 << k) - 1)});
        fs.push_back(port);
        fs.push_back(card);
    }
    // The switch: bus 7 leads to bus 8 and that to bus 9. The link into the switch runs in full;
    // the one from its downstream port to the endpoint runs at x2 where both ends can do x4.
    fs.push_back(linktest::make(0, 7, 0, 0x8086, 0x1907, 0x060400, 7, Express{4, 3, 8, 3, 8}));
    fs.push_back(linktest::make(7, 0, 0, 0x10B5, 0x8724, 0x060400, 8, Express{5, 3, 8, 3, 8}));
    fs.push_back(linktest::make(8, 1, 0, 0x10B5, 0x8724, 0x060400, 9, Express{6, 3, 4, 3, 2}));
    fs.push_back(
        linktest::make(9, 0, 0, 0x8086, 0x10D3, 0x020000, std::nullopt, Express{1, 3, 4, 3, 2}));
    fs.push_back(linktest::make(0, 8, 0, 0x8086, 0x1908, 0x060400, 0x0A, Express{4, 2, 1, 2, 1}));
    fs.push_back(
        linktest::make(0x0A, 0, 0, 0x1B21, 0x1080, 0x060400, 0x0B, Express{7, 2, 1, 2, 1}));
    fs.push_back(linktest::make(0, 9, 0, 0x12D8, 0xE130, 0x060400, 0x0D, Express{8, 1, 1, 1, 1}));
    // This function and the next have the capability but zero speeds and widths; they are the two
    // expected under "no link registers".
    fs.push_back(
        linktest::make(0, 0x0A, 0, 0x8086, 0x3E92, 0x030000, std::nullopt, Express{9, 0, 0, 0, 0}));
    fs.push_back(linktest::make(0, 0x0B, 0, 0x8086, 0x0C01, 0x080700, std::nullopt,
                                Express{10, 0, 0, 0, 0}));
    fs.push_back(
        linktest::make(0, 0x0C, 0, 0x8086, 0x190C, 0x060400, 0x0C, Express{4, 2, 4, 2, 4}));
    // The card can do speed code 3 at x8, but its port stops at code 2 and x4. The link runs at
    // the port's full ability, so it is limited by the port and not below both ends.
    fs.push_back(
        linktest::make(0x0C, 0, 0, 0x15B3, 0x1015, 0x020000, std::nullopt, Express{0, 3, 8, 2, 4}));
    return fs;
}

// lspci's LnkCap and LnkSta against the host's JSON of the same dump: equal speeds and
// widths; "(downgraded)" wherever the host finds the link below both ends, and elsewhere only
// where the host says the port limits the card (lspci compares a card with itself alone).
void judgeByLspci(const std::string& dump, World& world, std::map<std::string, int>& seen) {
    const auto lspci = lspciLinks(dump, world.dir.path());
    const auto host = byAddress(world.run({"--pci-dump", dump}));
    // Without this an empty lspci result would pass, as the loop would have nothing to compare.
    ASSERT_FALSE(lspci.empty());
    EXPECT_EQ(lspci.size(), host.size()) << dump;
    for (const auto& [address, l] : lspci) {
        SCOPED_TRACE(dump + " " + address);
        auto it = host.find(address);
        ASSERT_NE(it, host.end());
        const json& h = it->second;
        if (!l.hasLink) {
            EXPECT_TRUE(h["maxWidth"].is_null()) << h.dump();
            // Both cases lack an LnkCap line; the host's "capability" tells a function without the
            // capability from one whose capability has no link.
            ++seen[h["capability"] == "read" ? "no link registers" : "no capability"];
            continue;
        }
        ++seen["links"];
        EXPECT_EQ(h["capability"], "read");
        // Speeds are compared as text, in the form lspci prints them, while widths are compared as
        // numbers.
        EXPECT_EQ(h["maxSpeedGTs"], l.capSpeed);
        EXPECT_EQ(h["maxWidth"], l.capWidth);
        EXPECT_EQ(h["currentSpeedGTs"], l.staSpeed);
        EXPECT_EQ(h["currentWidth"], l.staWidth);
        if (!l.lowestSupported.empty()) {
            ++seen["supported speeds"];
            ASSERT_TRUE(h["supportedSpeedsGTs"].is_array() && !h["supportedSpeedsGTs"].empty());
            // The host's list has to run from the lowest speed to the highest for its ends to
            // match lspci's range.
            EXPECT_EQ(h["supportedSpeedsGTs"].front(), l.lowestSupported);
            EXPECT_EQ(h["supportedSpeedsGTs"].back(), l.highestSupported);
        }
        for (const auto& [below, downgraded, kind] :
             {std::tuple{h["widthBelowBothEnds"], l.widthDowngraded, "width"},
              std::tuple{h["speedBelowBothEnds"], l.speedDowngraded, "speed"}}) {
            // Compared with true because the value is JSON: null, like false, goes on to the check
            // for a limiting port.
            if (below == true) {
                EXPECT_TRUE(downgraded) << kind << ": the host finds it below both ends";
                ++seen[std::string(kind) + " below both ends"];
            } else if (downgraded) {
                EXPECT_TRUE(hasFinding(h, "limited-by-port")) << kind << " " << h.dump();
                ++seen["limited by the port"];
            }
        }
    }
}
#endif

}  // namespace

#if !defined(_WIN32)
TEST(HostLinks, LspciAgreesOnTheExampleAndBuiltDumps) {
    if (lspciProgram().empty()) GTEST_SKIP() << "lspci (pciutils) is not installed";
    World world;
    std::map<std::string, int> seen;
    judgeByLspci(examples("machines", "pcie-links.lspci"), world, seen);
    EXPECT_EQ(seen["width below both ends"], 2);
    EXPECT_EQ(seen["speed below both ends"], 1);

    // A map of its own keeps the example's counts out of these. A kind that was never seen reads
    // as 0, so it fails its count.
    std::map<std::string, int> built;
    testsupport::writeFile(world.dir.file("built.lspci"), linktest::lspciDump(builtMachine()));
    judgeByLspci(world.dir.file("built.lspci"), world, built);
    // 24 functions less the one without the capability and the two without link registers.
    EXPECT_EQ(built["links"], 21);
    EXPECT_EQ(built["no capability"], 1);
    EXPECT_EQ(built["no link registers"], 2);
    EXPECT_EQ(built["width below both ends"], 4);  // x2, x8 (both), x16 and the switch's
    // The links of k = 3 and k = 4, which run at speed code 1.
    EXPECT_EQ(built["speed below both ends"], 2);
    // One card, 0c:00.0, counted once for its width and once for its speed.
    EXPECT_EQ(built["limited by the port"], 2);
    // A lower bound, since the six cards carry the same speed bits as their ports and may print
    // the line too.
    EXPECT_GE(built["supported speeds"], 6) << "each speed code's root port prints LnkCap2";
}
#endif

// The recording of the example machine gives each function the readings and verdicts its
// machine file's configuration bytes give; on Windows through the host under Wine.
TEST(HostLinks, RecordingGivesTheMachineFilesReadings) {
    World world;
    const auto fromBytes =
        byAddress(world.run({"--machine", examples("machines", "pcie-links.json")}));
    const auto fromRecording =
        byAddress(world.run({"--cfgmgr", examples("cfgmgr", "pcie-links.cfgmgr")}));
    // A fixed count, so that two empty results cannot pass as equal.
    ASSERT_EQ(fromBytes.size(), 12u);
    ASSERT_EQ(fromRecording.size(), fromBytes.size());
    for (const auto& [address, f] : fromBytes) {
        const json& r = fromRecording.at(address);
        for (const char* k :
             {"capability", "portType", "maxSpeedGTs", "maxWidth", "currentSpeedGTs",
              "currentWidth", "port", "widthBelowBothEnds", "speedBelowBothEnds", "findings"})
            EXPECT_EQ(r[k], f[k]) << address << " " << k;
    }
    // Equality alone would also hold if both sides found nothing, so one width verdict and one
    // speed verdict are pinned to true.
    EXPECT_EQ(fromRecording.at("01:00.0")["widthBelowBothEnds"], true);
    EXPECT_EQ(fromRecording.at("02:00.0")["speedBelowBothEnds"], true);
}

// Each slot of the example machine with its finding, in the JSON (held to the schema) and in
// the report's words.
TEST(HostLinks, EachSlotsFindingInJsonAndReport) {
    World world;
    const json doc = world.run({"--machine", examples("machines", "pcie-links.json")});
#if !defined(_WIN32)
    EXPECT_INVENTORY_SCHEMA(doc.dump(), world.dir.path());  // the validator runs on Linux
#endif
    // In the order of the slots in the JSON: entry i is the kind and the exact text of the single
    // finding of slot i.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"width-below-both-ends", "x8 of x16 (width below both ends)"},
        {"speed-below-both-ends",
         "2.5 of 8 GT/s (speed below both ends; idle power saving lowers speed on some devices)"},
        {"narrower-than-slot",
         "card narrower than the slot (x1 card in an x16 slot; information, not a fault)"},
        {"no-link", "empty: no link on the slot's port"},
        {"no-link-in-use", "no link on a port whose slot the firmware says is in use"},
    };
    const json& slots = doc["pciLinks"]["slots"];
    ASSERT_EQ(slots.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        ASSERT_EQ(slots[i]["findings"].size(), 1u) << slots[i].dump();
        EXPECT_EQ(slots[i]["findings"][0]["kind"], expected[i].first);
        EXPECT_EQ(slots[i]["findings"][0]["text"], expected[i].second);
    }
    // The third slot is x16 in size with x8 wired; the finding's text speaks of the x16.
    EXPECT_EQ(slots[2]["slotWidth"], 16);
    EXPECT_EQ(slots[2]["electricalWidth"], 8);

    const hosttest::HostResult text = hosttest::runHost(
        {"--data-dir", world.dir.path(), "--machine", examples("machines", "pcie-links.json")},
        world.dir.path());
    ASSERT_EQ(text.exitCode, 0) << text.err;
    // The words are searched for from this heading on, so a match earlier in the report does not
    // count.
    const std::size_t section = text.out.find("PCI Express links (");
    ASSERT_NE(section, std::string::npos) << text.out;
    for (const auto& [kind, words] : expected)
        EXPECT_NE(text.out.find(words, section), std::string::npos) << words;
}
