// The README's inventory command, as a user runs it, on every example machine and on this
// machine: the plain run and the DMI-driven request for each group, each followed by the
// bag check on the bag it wrote.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/host/HostProcess.h"
#include "tests/host/InventorySchema.h"
#include "tests/prometheus/PrometheusCheck.h"
#include "tests/support/TestEnvironment.h"

using testsupport::joinPath;
using testsupport::ScopedEnv;
using testsupport::ScratchDir;

namespace {

std::string examples(const std::string& name) {
    return joinPath(joinPath(testsupport::sourceDir(), "examples"), name);
}

// Rows per group in the bag, as the host's bag reader sees them.
std::map<int, nlohmann::json> groups(const std::string& bag, const std::string& scratch) {
    auto dump = hosttest::runHost({"bag", "dump", "--json", bag}, scratch);
    EXPECT_EQ(dump.exitCode, 0) << dump.err;
    std::map<int, nlohmann::json> byId;
    auto doc = nlohmann::json::parse(dump.out, nullptr, false);
    if (doc.is_discarded() || !doc.contains("groups")) {
        ADD_FAILURE() << "bag dump is not the documented JSON: " << dump.out.substr(0, 200);
        return byId;
    }
    for (const auto& g : doc["groups"]) byId[g["id"].get<int>()] = g["rows"];
    return byId;
}

std::string stringAttribute(const nlohmann::json& row, int id) {
    for (const auto& a : row["attributes"])
        if (a["id"] == id && a["value"].is_string()) return a["value"];
    return "<none>";
}

struct MachineRun {
    std::string machine;  // empty: this machine
    std::vector<std::string> mode;
};

class ExampleMachines : public ::testing::TestWithParam<MachineRun> {};

}  // namespace

TEST_P(ExampleMachines, RunsAndLeavesASoundBag) {
    const MachineRun& run = GetParam();
    ScratchDir dir;
#if !defined(_WIN32)
    // A registry file that names no bag folder: the bag lands in the current directory.
    ScopedEnv registry{"DOVOZIR_REGISTRY", dir.file("registry.reg")};
#endif
    testsupport::copyFile(examples("adapter.dat"), dir.file("adapter.dat"));
    testsupport::copyFile(joinPath(joinPath(DOVOZIR_TEST_BUILD_DIR, "examples"), "eisacfg.dat"),
                          dir.file("eisacfg.dat"));
    std::vector<std::string> args = {"--data-dir", dir.path(), "--verbose"};
    if (!run.machine.empty()) {
        args.push_back("--machine");
        args.push_back(examples(joinPath("machines", run.machine)));
    }
    args.insert(args.end(), run.mode.begin(), run.mode.end());
    auto withMetrics = [&](std::vector<std::string> a, const std::string& file) {
        a.insert(a.end(), {"--prometheus", dir.file(file)});
        return a;
    };
    auto result = hosttest::runHost(withMetrics(args, "text.prom"), dir.path());
    ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
    EXPECT_NE(result.out.find("Gatherers: 4"), std::string::npos) << result.out;
    promtest::expectRunMetrics(promtest::parseFile(dir.file("text.prom"), dir.path()),
                               result.exitCode);

    // The metrics of a run say what its JSON document says.
    args.push_back("--json");
    auto jsonRun = hosttest::runHost(withMetrics(args, "json.prom"), dir.path());
    ASSERT_EQ(jsonRun.exitCode, 0) << jsonRun.err;
    auto metrics = promtest::parseFile(dir.file("json.prom"), dir.path());
    promtest::expectRunMetrics(metrics, jsonRun.exitCode);
    promtest::expectMatchesJson(metrics, nlohmann::json::parse(jsonRun.out));

    std::string bag = dir.file("KOVRDMI.BAG");
    auto check = hosttest::runHost({"bag", "check", bag}, dir.path());
    EXPECT_EQ(check.exitCode, 0) << check.out << check.err;

    auto rows = groups(bag, dir.path());
    const std::string group = run.mode.empty() ? "" : run.mode.back();
    if (group.empty()) {
        for (int id : {7, 19, 35, 36, 37}) EXPECT_TRUE(rows.count(id)) << "group " << id;
    } else {
        EXPECT_TRUE(rows.count(std::stoi(group))) << "group " << group;
    }

    // What the example machines hold, as their README describes them.
    if (run.machine == "option-select-machine.json" && (group.empty() || group == "35")) {
        ASSERT_EQ(rows[35].size(), 8u);
        EXPECT_EQ(stringAttribute(rows[35][0], 3), "8EFE");
        EXPECT_EQ(stringAttribute(rows[35][2], 3), "FFFF");
    }
    if (run.machine == "eisa-server.json" && group == "37") {
        ASSERT_EQ(rows[37].size(), 6u);
        for (const auto& row : rows[37]) {
            EXPECT_FALSE(stringAttribute(row, 3).empty()) << row.dump();  // description
            EXPECT_FALSE(stringAttribute(row, 4).empty()) << row.dump();  // manufacturer
        }
    }

    // The run's JSON document keeps to the published schema.
    EXPECT_INVENTORY_SCHEMA(jsonRun.out, dir.path());
    // The manufacturers' names from the system's pnp.ids, beside the library's own texts.
    auto doc = nlohmann::json::parse(jsonRun.out, nullptr, false);
    if (run.machine == "eisa-server.json" && group == "37" && !doc.is_discarded() &&
        !doc["nameDatabases"]["pnp"].is_null()) {
        for (const auto& p : doc["packets"]) {
            if (p["kind"] != "EISAInfo") continue;
            for (const auto& slot : p["decoded"]["slots"]) {
                if (slot["manufacturerCode"] == "CPQ") {
                    EXPECT_EQ(slot["manufacturerName"], "Compaq Computer Company");
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    AllGroups, ExampleMachines, ::testing::ValuesIn([] {
        std::vector<MachineRun> runs;
        // This machine, then every machine file in examples/machines.
        std::vector<std::string> machines = {""};
        for (const auto& entry : std::filesystem::directory_iterator(examples("machines")))
            if (entry.path().extension() == ".json")
                machines.push_back(entry.path().filename().string());
        std::sort(machines.begin() + 1, machines.end());
        for (const std::string& machine : machines) {
            runs.push_back({machine, {}});
            for (const char* g : {"7", "19", "35", "36", "37"})
                runs.push_back({machine, {"--group", g}});
        }
        return runs;
    }()),
    [](const ::testing::TestParamInfo<MachineRun>& info) {
        std::string name = info.param.machine.empty() ? "this_machine" : info.param.machine;
        name = name.substr(0, name.find('.'));
        for (char& c : name)
            if (c == '-') c = '_';
        return name + "_" + (info.param.mode.empty() ? "plain" : "group" + info.param.mode.back());
    });

// The schema is strict: a key it does not describe, a missing one or a value of another
// type is a violation, so that the JSON and its schema cannot drift apart unnoticed.
TEST(InventorySchema, RejectsWhatItDoesNotDescribe) {
    ScratchDir dir;
    ScopedEnv registry{"DOVOZIR_REGISTRY", dir.file("registry.reg")};
    auto run = hosttest::runHost({"--data-dir", dir.path(), "--machine",
                                  examples("machines/pci-workstation.json"), "--json"},
                                 dir.path());
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const nlohmann::json good = nlohmann::json::parse(run.out);
    EXPECT_INVENTORY_SCHEMA(good.dump(), dir.path());
    struct Case {
        const char* what;
        std::function<void(nlohmann::json&)> change;
        const char* place;
    } cases[] = {
        {"a key renamed",
         [](nlohmann::json& j) {
             j["okay"] = j["ok"];
             j.erase("ok");
         },
         "/"},
        {"a number as text",
         [](nlohmann::json& j) {
             for (auto& p : j["packets"])
                 if (p["kind"] == "PCIInfo")
                     p["decoded"]["buses"][0]["functions"][0]["vendorId"] = "8086";
         },
         "/packets/"},
        {"a function without its names",
         [](nlohmann::json& j) {
             for (auto& p : j["packets"])
                 if (p["kind"] == "PCIInfo")
                     p["decoded"]["buses"][0]["functions"][0].erase("names");
         },
         "/packets/"},
        {"an unknown usage source",
         [](nlohmann::json& j) { j["overview"]["slotSource"] = "guess"; }, "/overview/slotSource"},
    };
    for (const Case& c : cases) {
        nlohmann::json bad = good;
        c.change(bad);
        auto verdict = hosttest::checkInventorySchema(bad.dump(), dir.path());
        if (!verdict.validatorFound) GTEST_SKIP() << "python3-jsonschema is not installed";
        EXPECT_FALSE(verdict.valid) << c.what;
        EXPECT_NE(verdict.errors.find(c.place), std::string::npos)
            << c.what << ": " << verdict.errors;
    }
}
