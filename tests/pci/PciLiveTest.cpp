// On the machine the tests run on: with no machine file the driver provider reads the real
// PCI configuration space, and the inventory must agree with what lspci reports for domain
// 0, buses 0 to 4.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "tests/pci/PciMachine.h"

namespace {

struct LspciFunction {
    unsigned bus = 0, device = 0, function = 0;
    unsigned vendor = 0, deviceId = 0, baseClass = 0, subClass = 0, progIf = 0, revision = 0;
};

#if !defined(_WIN32)
// `lspci -n -vmm -D`: blocks of "Key:\tvalue" lines separated by blank lines. Rev and ProgIf
// are left out when they are 0.
bool runLspci(std::vector<LspciFunction>& out) {
    FILE* pipe = ::popen("lspci -n -vmm -D 2>/dev/null", "r");
    if (!pipe) return false;
    std::string text;
    char chunk[4096];
    while (std::size_t n = std::fread(chunk, 1, sizeof chunk, pipe)) text.append(chunk, n);
    // The shell starts even when lspci is missing, so only the exit status reveals that; any text
    // read so far is then dropped.
    if (::pclose(pipe) != 0) return false;

    // A block is stored only when a blank line ends it, so one is added for the last block. A
    // second blank line does no harm, because finish() has cleared inBlock by then.
    std::istringstream lines(text + "\n");
    std::string line;
    LspciFunction f;
    bool inBlock = false, domain0 = false;
    // Resetting f gives the next block zeros for the keys lspci leaves out. The limit on the bus
    // also keeps perBus, which has five entries, within its bounds in the test.
    auto finish = [&] {
        if (inBlock && domain0 && f.bus <= 4) out.push_back(f);
        f = LspciFunction{};
        inBlock = domain0 = false;
    };
    while (std::getline(lines, line)) {
        if (line.empty()) {
            finish();
            continue;
        }
        // Splits at the first colon only, since a Slot value such as "0000:00:1f.3" contains
        // colons itself.
        auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string key = line.substr(0, colon);
        std::string value = line.substr(colon + 1);
        value.erase(0, value.find_first_not_of(" \t"));
        unsigned long v = std::strtoul(value.c_str(), nullptr, 16);
        if (key == "Slot") {
            unsigned dom = 0;
            // All four parts are hexadecimal: "0000:00:1f.3" gives domain 0, bus 0, device 31,
            // function 3. A block counts only if all four were read.
            inBlock = std::sscanf(value.c_str(), "%x:%x:%x.%x", &dom, &f.bus, &f.device,
                                  &f.function) == 4;
            domain0 = dom == 0;
        } else if (key == "Class") {
            // The class is one number with the base class in the high byte: "0601" gives base
            // class 6 and sub-class 1.
            f.baseClass = static_cast<unsigned>(v >> 8);
            f.subClass = static_cast<unsigned>(v & 0xFF);
        } else if (key == "Vendor") {
            f.vendor = static_cast<unsigned>(v);
        } else if (key == "Device") {
            f.deviceId = static_cast<unsigned>(v);
        } else if (key == "Rev") {
            f.revision = static_cast<unsigned>(v);
        } else if (key == "ProgIf") {
            f.progIf = static_cast<unsigned>(v);
        }
    }
    return true;
}

// Same form as the text attributes of the DMI rows, so 31 becomes "001F".
std::string hex4(unsigned v) {
    char text[16];
    std::snprintf(text, sizeof text, "%04X", v);
    return text;
}
#endif

}  // namespace

TEST(PciLive, InventoryMatchesLspci) {
#if defined(_WIN32)
    GTEST_SKIP() << "the live source is the Linux driver provider";
#else
    std::vector<LspciFunction> expected;
    if (!runLspci(expected)) GTEST_SKIP() << "lspci is not installed or failed";

    // The gatherer keeps at most 15 functions per bus, in lspci's own order (device, then
    // function).
    std::vector<LspciFunction> kept;
    unsigned perBus[5] = {};
    for (const auto& f : expected)
        if (perBus[f.bus]++ < 15) kept.push_back(f);

    pcitest::PciMachine run(nullptr);
    ASSERT_TRUE(run.ok()) << run.error();
    ASSERT_EQ(run.update(), 1);
    // A machine may have no PCI functions on these buses, for example a virtual one; the gatherer
    // must then report no data, and there is nothing further to compare.
    if (kept.empty()) {
        EXPECT_EQ(run.vuzi().GetDataBufLen(run.index(), nullptr, 0), 0u);
        return;
    }
    nlohmann::json p = run.packetJson();
    ASSERT_TRUE(p["valid"].get<bool>()) << p.dump();

    // Flattens the packet into one list in bus order, so that entry i can be set against entry i
    // of kept.
    std::vector<std::pair<unsigned, nlohmann::json> > found;  // bus, function
    for (const auto& bus : p["buses"])
        for (const auto& f : bus["functions"])
            found.emplace_back(bus["busNumber"].get<unsigned>(), f);
    // Has to stop the test on a mismatch, because the loop below indexes found by the size of
    // kept.
    ASSERT_EQ(found.size(), kept.size()) << p.dump(1);
    for (std::size_t i = 0; i < kept.size(); ++i) {
        const auto& want = kept[i];
        const auto& [bus, got] = found[i];
        SCOPED_TRACE(hex4(want.bus) + ":" + hex4(want.device) + "." +
                     std::to_string(want.function));
        EXPECT_EQ(bus, want.bus);
        EXPECT_EQ(got["deviceNumber"], want.device);
        EXPECT_EQ(got["vendorId"], want.vendor);
        EXPECT_EQ(got["deviceId"], want.deviceId);
        EXPECT_EQ(got["baseClass"], want.baseClass);
        EXPECT_EQ(got["subClass"], want.subClass);
        EXPECT_EQ(got["progIf"], want.progIf);
        EXPECT_EQ(got["revisionId"], want.revision);
    }

    // One group-36 row per function, numbered from 0 in the same order.
    ASSERT_EQ(run.fillDmi(36), 1);
    auto rows = run.pciRows();
    ASSERT_EQ(rows.size(), kept.size());
    for (std::size_t i = 0; i < kept.size(); ++i) {
        const auto& want = kept[i];
        auto it = rows.find(static_cast<std::uint16_t>(i));
        // Stops before a missing row's end iterator would be dereferenced.
        ASSERT_NE(it, rows.end()) << "row " << i;
        const auto& a = it->second.attributes;
        SCOPED_TRACE("row " + std::to_string(i));
        EXPECT_EQ(a.at(1).integer, i);
        EXPECT_EQ(a.at(2).text, hex4(want.baseClass));
        EXPECT_EQ(a.at(4).text, hex4(want.vendor));
        EXPECT_EQ(a.at(5).text, hex4(want.deviceId));
        EXPECT_EQ(a.at(6).integer, want.bus);
        EXPECT_EQ(a.at(7).text, hex4(want.device));
        EXPECT_EQ(a.at(8).text, hex4(want.revision));
    }
#endif
}
