// The names in the host's report are the names lspci prints on the same machine: vendor,
// device, subsystem and class of every PCI function, from the same pci.ids.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/host/HostProcess.h"
#include "tests/host/InventorySchema.h"
#include "tests/support/TestEnvironment.h"

using testsupport::ScopedEnv;
using testsupport::ScratchDir;

namespace {

// lspci -mm -nn: one line per function, its address, then quoted fields (class, vendor,
// device, then after the -r and -p options the subsystem vendor and device).
std::map<std::string, std::vector<std::string>> lspciNames(const std::string& text) {
    std::map<std::string, std::vector<std::string>> out;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        at = end + 1;
        std::size_t space = line.find(' ');
        if (space == std::string::npos) continue;
        std::vector<std::string> fields;
        for (std::size_t q = line.find('"', space); q != std::string::npos;
             q = line.find('"', q + 1)) {
            std::size_t close = line.find('"', q + 1);
            if (close == std::string::npos) break;
            fields.push_back(line.substr(q + 1, close - q - 1));
            q = close;
        }
        out[line.substr(0, space)] = fields;
    }
    return out;
}

// A field without its " [1af4]"; what lspci prints for an ID pci.ids does not know is a
// bare word ("Device", "Vendor", "Class") and counts as no name.
nlohmann::json lspciName(std::string field) {
    std::size_t bracket = field.rfind(" [");
    if (bracket != std::string::npos && field.back() == ']') field = field.substr(0, bracket);
    for (const char* unknown : {"Device", "Vendor", "Unknown vendor", "Class", "Unknown class"})
        if (field == unknown) return nullptr;
    if (field.empty()) return nullptr;
    return field;
}

}  // namespace

TEST(Names, AreTheNamesLspciPrintsOnThisMachine) {
    ScratchDir dir;
    if (std::system(("lspci -mm -nn > " + dir.file("lspci.txt") + " 2>/dev/null").c_str()) != 0)
        GTEST_SKIP() << "lspci is not installed (Debian package pciutils)";
    auto listed = lspciNames(testsupport::readFile(dir.file("lspci.txt")));
    if (listed.empty()) GTEST_SKIP() << "lspci lists no PCI function on this machine";
    ScopedEnv registry{"DOVOZIR_REGISTRY", dir.file("registry.reg")};
    auto run = hosttest::runHost({"--data-dir", dir.path(), "--json"}, dir.path());
    ASSERT_EQ(run.exitCode, 0) << run.err;
    nlohmann::json doc = nlohmann::json::parse(run.out);
    EXPECT_INVENTORY_SCHEMA(run.out, dir.path());
    ASSERT_FALSE(doc["nameDatabases"]["pci"].is_null()) << "pci.ids is not installed";

    std::size_t compared = 0;
    for (const auto& p : doc["packets"]) {
        if (p["kind"] != "PCIInfo") continue;
        for (const auto& bus : p["decoded"]["buses"])
            for (const auto& f : bus["functions"]) {
                ASSERT_FALSE(f["function"].is_null()) << f.dump();
                char address[16];
                std::snprintf(address, sizeof address, "%02x:%02x.%d", bus["busNumber"].get<int>(),
                              f["deviceNumber"].get<int>(), f["function"].get<int>());
                SCOPED_TRACE(address);
                auto it = listed.find(address);
                ASSERT_NE(it, listed.end()) << "lspci does not list it";
                const auto& l = it->second;
                ASSERT_GE(l.size(), 3u);
                const auto& names = f["names"];
                nlohmann::json className =
                    names["subClass"].is_null() ? names["class"] : names["subClass"];
                EXPECT_EQ(className, lspciName(l[0]));
                EXPECT_EQ(names["vendor"], lspciName(l[1]));
                EXPECT_EQ(names["device"], lspciName(l[2]));
                if (l.size() >= 5 && !l[3].empty()) {
                    EXPECT_EQ(names["subsystemVendor"], lspciName(l[3]));
                    EXPECT_EQ(names["subsystemDevice"], lspciName(l[4]));
                } else {
                    EXPECT_TRUE(f["subsystemVendorId"].is_null()) << "lspci shows no subsystem";
                }
                ++compared;
            }
    }
    EXPECT_GT(compared, 0u);
    std::printf("names of %zu PCI functions compared with lspci -mm -nn\n", compared);
}
