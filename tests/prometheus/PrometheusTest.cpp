// The exposition's escaping through a real parser, the metrics of a failed run, and the
// replacement of the file in one step while a reader keeps reading it.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>

#include "host/run/Exposition.h"
#include "tests/host/HostProcess.h"
#include "tests/prometheus/PrometheusCheck.h"
#include "tests/support/SlotEvidenceMachine.h"
#include "tests/support/TestEnvironment.h"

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

}  // namespace

TEST(Exposition, LabelValuesAndHelpSurviveTheParser) {
    struct Case {
        std::string given;
        std::string parsed;
    };
    const std::vector<Case> cases = {
        {R"(a "quoted" name)", R"(a "quoted" name)"},
        {R"(C:\KOV\back\slash\)", R"(C:\KOV\back\slash\)"},
        {"two\nlines", "two\nlines"},
        {"\\n is not a newline, \\\" is not a quote", "\\n is not a newline, \\\" is not a quote"},
        {"all \"three\\\"\nat once\\", "all \"three\\\"\nat once\\"},
        {"  Token-Ring 16/4 Adapter ", "Token-Ring 16/4 Adapter"},
        {"Caf\xC3\xA9 \xE2\x82\xAC", "Caf\xC3\xA9 \xE2\x82\xAC"},
        {"ISO \xE9 byte", "ISO \xEF\xBF\xBD byte"},
        {"", ""},
    };
    host::Exposition e;
    e.family("dovozir_test_info", "Help with a back\\slash and a\nline feed.");
    for (std::size_t i = 0; i < cases.size(); ++i)
        e.sample({{"n", std::to_string(i)}, {"value", cases[i].given}}, 1);
    e.family("dovozir_test_seconds", "Numbers.");
    e.sample({{"n", "0"}}, 0.25);
    e.sample({{"n", "1"}}, 1798627047.387337);
    e.sample({{"n", "2"}}, 42);

    ScratchDir dir;
    testsupport::writeFile(dir.file("test.prom"), e.text());
    auto parsed = promtest::parseFile(dir.file("test.prom"), dir.path());
    ASSERT_TRUE(parsed.is_object());
    EXPECT_EQ(parsed["families"][0]["help"], "Help with a back\\slash and a\nline feed.");
    auto info = promtest::samples(parsed, "dovozir_test_info");
    ASSERT_EQ(info.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(info[i].labels["n"], std::to_string(i));
        EXPECT_EQ(info[i].labels["value"], cases[i].parsed) << "case " << i;
    }
    auto numbers = promtest::samples(parsed, "dovozir_test_seconds");
    ASSERT_EQ(numbers.size(), 3u);
    EXPECT_EQ(numbers[0].value, 0.25);
    EXPECT_NEAR(numbers[1].value, 1798627047.387337, 1e-6);
    EXPECT_EQ(numbers[2].value, 42.0);
}

// A label value with all three characters that need escaping, through the host: an adapter
// name from the description file.
TEST(HostMetrics, AdapterNameWithQuotesBackslashesSurvives) {
    ScratchDir dir;
    ScopedEnv registry{"DOVOZIR_REGISTRY", dir.file("registry.reg")};
    std::string dat = testsupport::readFile(
        joinPath(joinPath(testsupport::sourceDir(), "examples"), "adapter.dat"));
    const std::string plain = "32-bit SCSI Host Adapter with Cache";
    const std::string odd = R"(32-bit "SCSI" Host\Adapter)";
    auto at = dat.find(plain);
    ASSERT_NE(at, std::string::npos);
    dat.replace(at, plain.size(), odd);
    testsupport::writeFile(dir.file("adapter.dat"), dat);
    auto r = hosttest::runHost(
        {"--data-dir", dir.path(), "--machine", machine("option-select-machine.json"), "--json",
         "--prometheus", dir.file("m.prom")},
        dir.path());
    ASSERT_EQ(r.exitCode, 0) << r.err;
    auto parsed = promtest::parseFile(dir.file("m.prom"), dir.path());
    promtest::expectMatchesJson(parsed, nlohmann::json::parse(r.out));
    bool seen = false;
    for (const auto& s : promtest::samples(parsed, "dovozir_option_select_adapter_info"))
        seen = seen || s.labels.at("name") == odd;
    EXPECT_TRUE(seen) << testsupport::readFile(dir.file("m.prom"));
}

// A run that fails replaces the metrics of the last good run with its own success 0.
TEST(HostMetrics, FailedRunWritesSuccessZero) {
    ScratchDir dir;
    ScopedEnv registry{"DOVOZIR_REGISTRY", dir.file("registry.reg")};
    auto good =
        hosttest::runHost({"--data-dir", dir.path(), "--machine", machine("pci-workstation.json"),
                           "--prometheus", dir.file("m.prom")},
                          dir.path());
    ASSERT_EQ(good.exitCode, 0) << good.err;
    promtest::expectRunMetrics(promtest::parseFile(dir.file("m.prom"), dir.path()), 0);

    const std::vector<std::vector<std::string>> failures = {
        {"--library", dir.file("no-such-library.so")},
        {"--library", dir.file("m.prom")},  // not a library
    };
    for (const auto& args : failures) {
        std::vector<std::string> a = args;
        a.insert(a.end(), {"--data-dir", dir.path(), "--prometheus", dir.file("m.prom")});
        auto r = hosttest::runHost(a, dir.path());
        EXPECT_NE(r.exitCode, 0) << args[1];
        auto parsed = promtest::parseFile(dir.file("m.prom"), dir.path());
        promtest::expectRunMetrics(parsed, r.exitCode);
        EXPECT_EQ(promtest::samples(parsed, "dovozir_inventory_success").at(0).value, 0.0);
        EXPECT_TRUE(promtest::samples(parsed, "dovozir_pci_function_info").empty());
        EXPECT_TRUE(promtest::samples(parsed, "dovozir_dmi_group_rows").empty());
        EXPECT_TRUE(promtest::samples(parsed, "dovozir_pci_source_info").empty());
    }
    // The state file is the good run's: the failed runs kept it.
    EXPECT_EQ(filesIn(dir.path()),
              (std::vector<std::string>{"KOVRDMI.BAG", "m.prom", "m.state.json"}))
        << "no temporary file is left behind";
}

// The bag's soundness has a metric of its own, so that a damaged bag is seen apart from a
// failed run: 1 after a good run, 0 when the bag the run found is one the store refuses.
TEST(HostMetrics, BagSoundnessIsAMetricOfItsOwn) {
    ScratchDir dir;
    ScopedEnv registry{"DOVOZIR_REGISTRY", dir.file("registry.reg")};
    const std::vector<std::string> args = {"--data-dir",   dir.path(),
                                           "--machine",    machine("pci-workstation.json"),
                                           "--prometheus", dir.file("m.prom")};
    auto good = hosttest::runHost(args, dir.path());
    ASSERT_EQ(good.exitCode, 0) << good.err;
    auto parsed = promtest::parseFile(dir.file("m.prom"), dir.path());
    ASSERT_EQ(promtest::samples(parsed, "dovozir_bag_sound").size(), 1u);
    EXPECT_EQ(promtest::samples(parsed, "dovozir_bag_sound")[0].value, 1.0);

    // The store's magic number overwritten: the library leaves the file alone and the run
    // fails; the metric says the bag is not sound.
    std::string bag = testsupport::readFile(dir.file("KOVRDMI.BAG"));
    ASSERT_GT(bag.size(), 8u);
    bag.replace(4, 4, "XXXX");
    testsupport::writeFile(dir.file("KOVRDMI.BAG"), bag);
    auto damaged = hosttest::runHost(args, dir.path());
    EXPECT_NE(damaged.exitCode, 0) << damaged.out;
    parsed = promtest::parseFile(dir.file("m.prom"), dir.path());
    ASSERT_EQ(promtest::samples(parsed, "dovozir_bag_sound").size(), 1u)
        << testsupport::readFile(dir.file("m.prom"));
    EXPECT_EQ(promtest::samples(parsed, "dovozir_bag_sound")[0].value, 0.0);
    EXPECT_EQ(testsupport::readFile(dir.file("KOVRDMI.BAG")), bag) << "the bag is left alone";
    // A run that failed after the fills writes no series of the hardware, whose labels would
    // be what the failed run could read.
    for (const char* family :
         {"dovozir_pci_function_info", "dovozir_physical_slot_info", "dovozir_dmi_group_rows",
          "dovozir_pci_source_info", "dovozir_pci_functions_beyond_format"})
        EXPECT_FALSE(promtest::hasFamily(parsed, family))
            << family << '\n'
            << testsupport::readFile(dir.file("m.prom"));
}

// A label's value comes from the hardware and the naming database only: the device's name is
// empty where pci.ids has none, never the library's text.
TEST(HostMetrics, DeviceNameIsTheDatabasesOnly) {
    ScratchDir dir;
    ScopedEnv registry{"DOVOZIR_REGISTRY", dir.file("registry.reg")};
    testsupport::writeFile(dir.file("pci.ids"),
                           "8086  Intel Corporation\n"
                           "\t7190  440BX/ZX/DX - 82443BX/ZX/DX Host bridge\n");
    auto r =
        hosttest::runHost({"--data-dir", dir.path(), "--machine", machine("pci-workstation.json"),
                           "--pci-ids", dir.file("pci.ids"), "--prometheus", dir.file("m.prom")},
                          dir.path());
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::map<std::string, std::pair<std::string, std::string>> seen;  // device_id: names
    for (const auto& s : promtest::samples(promtest::parseFile(dir.file("m.prom"), dir.path()),
                                           "dovozir_pci_function_info"))
        seen[s.labels.at("device_id")] = {s.labels.at("device_name"), s.labels.at("description")};
    ASSERT_TRUE(seen.count("7190") && seen.count("7191") && seen.count("0525"));
    EXPECT_EQ(seen["7190"].first, "440BX/ZX/DX - 82443BX/ZX/DX Host bridge");
    for (const char* unnamed : {"7191", "0525"}) {
        EXPECT_EQ(seen[unnamed].first, "") << unnamed;
        EXPECT_NE(seen[unnamed].second, "")
            << unnamed << ": the library's text stays in description";
    }
}

// A run on a configuration-manager recording says that its PCI functions come from emulated
// headers, beside the functions themselves.
TEST(HostMetrics, EmulatedHeadersAreSaidSo) {
    ScratchDir dir;
    ScopedEnv registry{"DOVOZIR_REGISTRY", dir.file("registry.reg")};
    std::string recording = joinPath(
        joinPath(joinPath(testsupport::sourceDir(), "examples"), "cfgmgr"), "qm67-laptop.cfgmgr");
    auto r = hosttest::runHost({"--data-dir", dir.path(), "--cfgmgr", recording, "--json",
                                "--prometheus", dir.file("m.prom")},
                               dir.path());
    ASSERT_EQ(r.exitCode, 0) << r.err;
    auto parsed = promtest::parseFile(dir.file("m.prom"), dir.path());
    auto source = promtest::samples(parsed, "dovozir_pci_source_info");
    ASSERT_EQ(source.size(), 1u);
    EXPECT_EQ(source[0].labels.at("kind"), "cfgmgr-recorded");
    EXPECT_EQ(source[0].labels.at("emulated"), "true");
    EXPECT_FALSE(promtest::samples(parsed, "dovozir_pci_function_info").empty());
    promtest::expectMatchesJson(parsed, nlohmann::json::parse(r.out));
}

TEST(HostMetrics, AFileThatCannotBeWrittenFailsTheRun) {
    ScratchDir dir;
    ScopedEnv registry{"DOVOZIR_REGISTRY", dir.file("registry.reg")};
    fs::create_directory(dir.file("taken"));
    for (std::string target : {dir.file("missing/m.prom"), dir.file("taken")}) {
        auto r = hosttest::runHost({"--data-dir", dir.path(), "--machine",
                                    machine("pci-workstation.json"), "--prometheus", target},
                                   dir.path());
        EXPECT_EQ(r.exitCode, 1) << target;
        const std::string error = "the metrics file (--prometheus): cannot write " + target + ": ";
        EXPECT_NE(r.err.find("dovozir-host: " + error), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        // The report and the document tell the same: the run failed.
        EXPECT_NE(r.out.find("\nResult: failed (exit status 1): " + error), std::string::npos)
            << r.out;
        auto json =
            hosttest::runHost({"--data-dir", dir.path(), "--machine",
                               machine("pci-workstation.json"), "--prometheus", target, "--json"},
                              dir.path());
        EXPECT_EQ(json.exitCode, 1) << target;
        const auto doc = nlohmann::json::parse(json.out);
        EXPECT_EQ(doc["ok"], false);
        EXPECT_EQ(doc["exitStatus"], 1);
        ASSERT_EQ(doc["errors"].size(), 1u);
        EXPECT_EQ(doc["errors"][0].get<std::string>().rfind(error, 0), 0u) << doc["errors"];
    }
    EXPECT_TRUE(fs::is_directory(dir.file("taken")));
    EXPECT_TRUE(fs::is_empty(dir.file("taken")));
    EXPECT_EQ(filesIn(dir.path()), (std::vector<std::string>{"KOVRDMI.BAG", "taken"}));
}

// A run refused before it starts (a recorded machine that cannot be read, on the command line
// or in the environment) still replaces the metrics of the last good run with its own.
TEST(HostMetrics, ARefusedRunReplacesTheMetrics) {
    ScratchDir dir;
    ScopedEnv registry{"DOVOZIR_REGISTRY", dir.file("registry.reg")};
    testsupport::writeFile(dir.file("bad.txt"), "not a dump\n");
    const std::string metrics = dir.file("m.prom");
    for (bool named : {true, false}) {
        testsupport::writeFile(metrics, "dovozir_inventory_success 1\n");
        std::optional<ScopedEnv> variable;
        std::vector<std::string> args = {"--data-dir", dir.path(), "--prometheus", metrics,
                                         "--json"};
        if (named) {
            args.insert(args.end(), {"--pci-dump", dir.file("bad.txt")});
        } else {
            variable.emplace("KOV_PCI_DUMP", dir.file("bad.txt"));
        }
        auto r = hosttest::runHost(args, dir.path());
        EXPECT_EQ(r.exitCode, 1) << r.err;
        EXPECT_EQ(nlohmann::json::parse(r.out)["ok"], false) << r.out;
        auto parsed = promtest::parseFile(metrics, dir.path());
        auto success = promtest::samples(parsed, "dovozir_inventory_success");
        ASSERT_EQ(success.size(), 1u);
        EXPECT_EQ(success[0].value, 0) << (named ? "--pci-dump" : "KOV_PCI_DUMP");
    }
}

// A reader polling the file while runs replace it only ever reads whole files.
TEST(HostMetrics, AReaderNeverSeesAHalfWrittenFile) {
    ScratchDir dir;
    ScopedEnv registry{"DOVOZIR_REGISTRY", dir.file("registry.reg")};
    const std::string file = dir.file("m.prom");
    const std::vector<std::string> args = {"--data-dir",   dir.path(),
                                           "--machine",    machine("pci-workstation.json"),
                                           "--prometheus", file};
    // Twice: from the second run on, every file holds the changes since the last inventory
    // (a first inventory has nothing to compare with), so every whole file has one shape.
    for (int i = 0; i < 2; ++i) ASSERT_EQ(hosttest::runHost(args, dir.path()).exitCode, 0);

    fs::create_directory(dir.file("poller"));
    hosttest::HostResult poll;
    std::thread reader([&] {
        poll = hosttest::runProgram(promtest::python(),
                                    {promtest::parserScript(), "--poll", file, dir.file("stop")},
                                    dir.file("poller"));
    });
    constexpr int kRuns = 25;
    int failedRuns = 0;
    for (int i = 0; i < kRuns; ++i)
        if (hosttest::runHost(args, dir.path()).exitCode != 0) ++failedRuns;
    testsupport::writeFile(dir.file("stop"), "");
    reader.join();
    EXPECT_EQ(failedRuns, 0);
    ASSERT_EQ(poll.exitCode, 0) << poll.err;
    auto result = nlohmann::json::parse(poll.out);
    EXPECT_GT(result["reads"].get<int>(), 0);
    EXPECT_EQ(result["parsed"], result["reads"]) << result["failures"].dump(2);
    EXPECT_EQ(result["shapes"].size(), 1u) << "every read held the same samples";
    EXPECT_GE(result["timestamps"].size(), 2u) << "the reads overlapped the runs";
}

// An EISA slot's manufacturer label is the name the naming database gives its product
// identifier, as the report and the JSON document give it; a slot the database does not name
// keeps the library's own text, which a plain update leaves empty and a DMI request fills.
TEST(HostMetrics, EisaManufacturerComesFromTheNamingDatabase) {
    ScratchDir dir;
    ScopedEnv registry{"DOVOZIR_REGISTRY", dir.file("registry.reg")};
    // A name no system database holds, so that the label can only come from this file.
    testsupport::writeFile(dir.file("pnp.ids"), "CPQ\tCompaq (test database)\n");
    struct Case {
        std::vector<std::string> args;
        std::map<std::string, std::string> manufacturers;  // by product identifier
    };
    const std::vector<Case> cases = {
        {{},
         {{"CPQ0591", "Compaq (test database)"},
          {"ADP0001", ""},
          {"DPT2402", ""},
          {"TCM5092", ""},
          {"BUS4201", ""},
          {"CPQ6101", "Compaq (test database)"}}},
        {{"--group", "37"},
         {{"CPQ0591", "Compaq (test database)"},
          {"ADP0001", "Adaptec Inc"},
          {"DPT2402", "DPT"},
          {"TCM5092", "3Com Corporation"},
          {"BUS4201", "BusTek"},
          {"CPQ6101", "Compaq (test database)"}}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {
            "--data-dir",      dir.path(),          "--machine", machine("eisa-server.json"),
            "--pnp-ids",       dir.file("pnp.ids"), "--json",    "--prometheus",
            dir.file("m.prom")};
        args.insert(args.end(), c.args.begin(), c.args.end());
        auto r = hosttest::runHost(args, dir.path());
        ASSERT_EQ(r.exitCode, 0) << r.err;
        auto parsed = promtest::parseFile(dir.file("m.prom"), dir.path());
        promtest::expectMatchesJson(parsed, nlohmann::json::parse(r.out));
        std::map<std::string, std::string> seen;
        for (const auto& s : promtest::samples(parsed, "dovozir_eisa_slot_info"))
            seen[s.labels.at("id")] = s.labels.at("manufacturer");
        EXPECT_EQ(seen, c.manufacturers) << testsupport::readFile(dir.file("m.prom"));
    }
}

namespace {

// Never empty or occupied beside a firmware that says the opposite.
void expectNoUsageAgainstTheFirmware(const std::vector<promtest::Sample>& slots) {
    for (const auto& s : slots) {
        const auto& l = s.labels;
        SCOPED_TRACE("slot " + l.at("slot"));
        EXPECT_FALSE(l.at("usage") == "empty" && l.at("firmware_usage") == "In use");
        EXPECT_FALSE(l.at("usage") == "occupied" && l.at("firmware_usage") == "Available");
    }
}

}  // namespace

TEST(HostMetrics, ThePcieWorkstationsSlotsAreNotEmptyAgainstTheFirmware) {
    ScratchDir dir;
    ScopedEnv registry{"DOVOZIR_REGISTRY", dir.file("registry.reg")};
    auto r =
        hosttest::runHost({"--data-dir", dir.path(), "--machine", machine("pcie-workstation.json"),
                           "--json", "--prometheus", dir.file("m.prom")},
                          dir.path());
    ASSERT_EQ(r.exitCode, 0) << r.err;
    auto parsed = promtest::parseFile(dir.file("m.prom"), dir.path());
    promtest::expectMatchesJson(parsed, nlohmann::json::parse(r.out));
    auto slots = promtest::samples(parsed, "dovozir_physical_slot_info");
    ASSERT_EQ(slots.size(), 8u);
    expectNoUsageAgainstTheFirmware(slots);
    // Slot 5 holds the NIC 3b:00.0 behind port 3a:00.0; 6 and 7 are in use by the firmware.
    for (std::size_t i : {4, 5, 6}) {
        EXPECT_EQ(slots[i].labels.at("usage"), "unknown") << slots[i].labels.at("slot");
        EXPECT_EQ(slots[i].labels.at("firmware_usage"), "In use");
        EXPECT_FALSE(slots[i].labels.at("note").empty());
    }
}

TEST(HostMetrics, SlotUsageIsTheOneSlotViewsVerdict) {
    ScratchDir dir;
    ScopedEnv registry{"DOVOZIR_REGISTRY", dir.file("registry.reg")};
    testsupport::writeFile(dir.file("slots.json"), testsupport::slotEvidenceMachine().dump());
    auto r = hosttest::runHost({"--data-dir", dir.path(), "--machine", dir.file("slots.json"),
                                "--json", "--prometheus", dir.file("m.prom")},
                               dir.path());
    ASSERT_EQ(r.exitCode, 0) << r.err;
    auto parsed = promtest::parseFile(dir.file("m.prom"), dir.path());
    promtest::expectMatchesJson(parsed, nlohmann::json::parse(r.out));
    const auto cases = testsupport::slotEvidenceCases();
    auto slots = promtest::samples(parsed, "dovozir_physical_slot_info");
    ASSERT_EQ(slots.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].slot.designation);
        const auto& l = slots[i].labels;
        EXPECT_EQ(l.at("usage"), cases[i].usage == 4   ? "occupied"
                                 : cases[i].usage == 3 ? "empty"
                                                       : "unknown");
        if (cases[i].reason) {
            EXPECT_NE(l.at("note").find(cases[i].reason), std::string::npos) << l.at("note");
        }
    }
    expectNoUsageAgainstTheFirmware(slots);
}
