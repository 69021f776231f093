// What changed since the last inventory, between two runs of the host over machine files the
// test writes: the report's section, the document's "changes" and the metrics' counts by kind
// all say the same, the state file carries the last change across runs, and a failed run
// leaves the state file as it was.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <iomanip>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "tests/host/HostProcess.h"
#include "tests/host/InventorySchema.h"
#include "tests/prometheus/PrometheusCheck.h"
#include "tests/support/TestEnvironment.h"

using nlohmann::json;
using testsupport::joinPath;
using testsupport::ScopedEnv;
using testsupport::ScratchDir;

namespace {

json exampleMachine(const std::string& name) {
    return json::parse(testsupport::readFile(testsupport::exampleMachinePath(name)));
}

// The PCI function at this bus and device in a machine file's list.
json& functionAt(json& machine, int bus, int device) {
    for (auto& f : machine["hardwareAccess"]["pci"]["functions"])
        if (f["bus"] == bus && f["device"] == device) return f;
    throw std::runtime_error("no such function in the machine file");
}

void removeFunctionAt(json& machine, int bus, int device) {
    auto& list = machine["hardwareAccess"]["pci"]["functions"];
    for (auto it = list.begin(); it != list.end(); ++it)
        if ((*it)["bus"] == bus && (*it)["device"] == device) {
            list.erase(it);
            return;
        }
    throw std::runtime_error("no such function in the machine file");
}

using Counts = std::map<std::string, int>;

Counts noChange() {
    return {{"added", 0},   {"removed", 0}, {"moved", 0}, {"slot", 0},
            {"emptied", 0}, {"filled", 0},  {"link", 0}};
}

Counts with(std::map<std::string, int> some) {
    Counts c = noChange();
    for (const auto& [k, v] : some) c[k] = v;
    return c;
}

struct Machine {
    ScratchDir dir;
    ScopedEnv registry{"DOVOZIR_REGISTRY", dir.file("registry.reg")};
    ScopedEnv noMachine{"KOV_MACHINE", ""};

    std::string metrics() const { return dir.file("m.prom"); }
    std::string state() const { return dir.file("m.state.json"); }

    // A run over `machine` with --json and --prometheus; the document, after the schema.
    json run(const json& machine, int expectedExit = 0) {
        testsupport::writeFile(dir.file("machine.json"), machine.dump(1));
        auto r = hosttest::runHost({"--data-dir", dir.path(), "--machine", dir.file("machine.json"),
                                    "--json", "--prometheus", metrics()},
                                   dir.path());
        EXPECT_EQ(r.exitCode, expectedExit) << r.err;
        json doc = json::parse(r.out, nullptr, false);
        EXPECT_FALSE(doc.is_discarded()) << r.out;
        auto verdict = hosttest::checkInventorySchema(r.out, dir.path());
        if (verdict.validatorFound) {
            EXPECT_TRUE(verdict.valid) << verdict.errors;
        }
        return doc;
    }
    std::string report(const json& machine) {
        testsupport::writeFile(dir.file("machine.json"), machine.dump(1));
        auto r = hosttest::runHost({"--data-dir", dir.path(), "--machine", dir.file("machine.json"),
                                    "--prometheus", metrics()},
                                   dir.path());
        EXPECT_EQ(r.exitCode, 0) << r.err;
        return r.out;
    }
    // The counts of dovozir_inventory_changes, by kind, as the parser reads them.
    Counts metricCounts() {
        Counts out;
        for (const auto& s : promtest::samples(promtest::parseFile(metrics(), dir.path()),
                                               "dovozir_inventory_changes"))
            out[s.labels.at("kind")] = static_cast<int>(s.value);
        return out;
    }
    std::optional<double> lastChange() {
        auto s = promtest::samples(promtest::parseFile(metrics(), dir.path()),
                                   "dovozir_inventory_last_change_timestamp_seconds");
        if (s.empty()) return std::nullopt;
        return s.at(0).value;
    }
};

Counts documentCounts(const json& doc) {
    Counts out;
    for (const auto& [k, v] : doc["changes"]["counts"].items()) out[k] = v.get<int>();
    return out;
}

// The changes of the document as "kind subject before -> after".
std::vector<std::string> changeLines(const json& doc) {
    std::vector<std::string> out;
    for (const auto& c : doc["changes"]["list"])
        out.push_back(c["kind"].get<std::string>() + " " + c["subject"].get<std::string>() + " " +
                      (c["before"].is_null() ? "-" : c["before"].get<std::string>()) + " -> " +
                      (c["after"].is_null() ? "-" : c["after"].get<std::string>()));
    return out;
}

}  // namespace

// The workstation has its SCSI adapter in slot 2 (00:0b), its Ethernet adapter in slot 3
// (00:0c), its sound card in slot 4 (00:0d) and slot 5 (00:0e) empty.
TEST(InventoryChanges, EachKindOfChangeBetweenTwoRuns) {
    struct Case {
        const char* what;
        std::function<void(json&)> change;
        Counts counts;
        std::vector<std::string> lines;
    };
    const std::vector<Case> cases = {
        {"the Ethernet card pulled",
         [](json& m) { removeFunctionAt(m, 0, 12); },
         with({{"removed", 1}, {"emptied", 1}}),
         {"removed 10B7:9055 0000:00:0c.0 -> -", "emptied slot 3 occupied -> empty"}},
        {"a card put into the empty slot",
         [](json& m) {
             json card = functionAt(m, 0, 12);
             card["device"] = 14;
             card["vendorId"] = "0x10EC";
             card["deviceId"] = "0x8139";
             m["hardwareAccess"]["pci"]["functions"].push_back(card);
         },
         with({{"added", 1}, {"filled", 1}}),
         {"added 10EC:8139 - -> 0000:00:0e.0", "filled slot 5 empty -> occupied"}},
        {"the Ethernet card moved to the empty slot",
         [](json& m) { functionAt(m, 0, 12)["device"] = 14; },
         with({{"moved", 1}, {"slot", 1}, {"emptied", 1}, {"filled", 1}}),
         {"moved 10B7:9055 0000:00:0c.0 -> 0000:00:0e.0", "slot PCI 10B7:9055 slot 3 -> slot 5",
          "emptied slot 3 occupied -> empty", "filled slot 5 empty -> occupied"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Machine m;
        const json base = exampleMachine("pci-workstation.json");

        json first = m.run(base);
        EXPECT_FALSE(first["changes"]["compared"]);
        EXPECT_NE(first["changes"]["notCompared"].get<std::string>().find("first inventory"),
                  std::string::npos);
        EXPECT_TRUE(m.metricCounts().empty()) << "a first inventory has no counts";
        EXPECT_FALSE(m.lastChange());

        json steady = m.run(base);
        EXPECT_TRUE(steady["changes"]["compared"]);
        EXPECT_EQ(documentCounts(steady), noChange()) << steady["changes"].dump(2);
        EXPECT_EQ(m.metricCounts(), noChange());
        EXPECT_FALSE(m.lastChange()) << "nothing has changed yet";

        json changed = base;
        c.change(changed);
        json after = m.run(changed);
        EXPECT_EQ(documentCounts(after), c.counts) << after["changes"].dump(2);
        EXPECT_EQ(m.metricCounts(), c.counts);
        EXPECT_EQ(changeLines(after), c.lines);
        const auto stamp = m.lastChange();
        ASSERT_TRUE(stamp);
        EXPECT_NEAR(*stamp, after["changes"]["lastChangeTimestampSeconds"].get<double>(), 1e-3);

        // The next steady run finds nothing new and keeps the time of the last change.
        json again = m.run(changed);
        EXPECT_EQ(documentCounts(again), noChange()) << again["changes"].dump(2);
        EXPECT_EQ(m.lastChange(), stamp);
    }
}

// Beside the bag's rows alone (no state file: another program took the last inventory, or
// the state file is gone) the functions the bag holds are compared at bus and device; those
// beyond the format, which the bag cannot hold, are neither added nor removed.
TEST(InventoryChanges, TheBagsRowsAloneAreThePreviousInventory) {
    Machine m;
    const json base = exampleMachine("pcie-workstation.json");
    m.run(base);
    std::filesystem::remove(m.state());
    json steady = m.run(base);
    EXPECT_TRUE(steady["changes"]["compared"]);
    EXPECT_EQ(steady["changes"]["comparedWith"], "the bag's rows");
    EXPECT_EQ(documentCounts(steady), noChange()) << steady["changes"].dump(2);

    std::filesystem::remove(m.state());
    json pulled = base;
    removeFunctionAt(pulled, 3, 0);
    json after = m.run(pulled);
    EXPECT_EQ(changeLines(after), std::vector<std::string>{"removed 8086:1533 03:00 -> -"})
        << after["changes"].dump(2);
}

// A failed run compares nothing and leaves the state file as the last good run wrote it, so
// that the run after it still finds the change.
TEST(InventoryChanges, AFailedRunKeepsTheStateFile) {
    Machine m;
    const json base = exampleMachine("pci-workstation.json");
    m.run(base);
    const std::string kept = testsupport::readFile(m.state());

    json pulled = base;
    removeFunctionAt(pulled, 0, 12);
    // A bag the library cannot write: the rows do not land, the run fails.
    testsupport::writeFile(m.dir.file("KOVRDMI.BAG"), "not a bag");
    json failed = m.run(pulled, 5);
    EXPECT_FALSE(failed["changes"]["compared"]);
    EXPECT_EQ(testsupport::readFile(m.state()), kept);
    EXPECT_TRUE(m.metricCounts().empty());

    std::filesystem::remove(m.dir.file("KOVRDMI.BAG"));
    json after = m.run(pulled);
    EXPECT_EQ(documentCounts(after), with({{"removed", 1}, {"emptied", 1}}))
        << after["changes"].dump(2);
}

// The report's section names each change in a line.
TEST(InventoryChanges, TheReportNamesEachChange) {
    Machine m;
    const json base = exampleMachine("pci-workstation.json");
    EXPECT_NE(m.report(base).find("Changes since the last inventory:\n  first inventory: there "
                                  "is no earlier one of this machine to compare with\n"),
              std::string::npos);
    json moved = base;
    functionAt(moved, 0, 12)["device"] = 14;
    const std::string text = m.report(moved);
    for (const char* line : {"  function 10B7:9055 moved from 0000:00:0c.0 to 0000:00:0e.0\n",
                             "  card PCI 10B7:9055 moved from slot 3 to slot 5\n",
                             "  slot 3 emptied\n", "  slot 5 filled\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line << text;
}

// A state file that cannot be replaced fails the run in one line naming it, and the metrics,
// written again, say that the run failed.
TEST(InventoryChanges, AStateFileThatCannotBeWrittenFailsTheRun) {
    Machine m;
    std::filesystem::create_directory(m.state());
    testsupport::writeFile(m.dir.file("machine.json"),
                           exampleMachine("pci-workstation.json").dump(1));
    auto r = hosttest::runHost({"--data-dir", m.dir.path(), "--machine", m.dir.file("machine.json"),
                                "--prometheus", m.metrics()},
                               m.dir.path());
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_NE(
        r.err.find("the state file beside the metrics (--prometheus): cannot write " + m.state()),
        std::string::npos)
        << r.err;
    auto parsed = promtest::parseFile(m.metrics(), m.dir.path());
    promtest::expectRunMetrics(parsed, r.exitCode);
    EXPECT_TRUE(std::filesystem::is_directory(m.state()));
}

// Killed at any moment of its run, the host leaves the state file as the last run that got so
// far wrote it: absent before the first, else a whole state of one of the two machines it
// alternates between, never a part; the next good run removes the temporary files the killed
// ones left.
TEST(InventoryChanges, AKilledRunLeavesAWholeStateFile) {
    Machine m;
    json machines[2] = {exampleMachine("pci-workstation.json"), json()};
    machines[1] = machines[0];
    removeFunctionAt(machines[1], 0, 12);
    const std::string files[2] = {m.dir.file("a.json"), m.dir.file("b.json")};
    std::set<std::string> functions[2];
    for (int i = 0; i < 2; ++i) {
        testsupport::writeFile(files[i], machines[i].dump(1));
        for (const auto& f : machines[i]["hardwareAccess"]["pci"]["functions"])
            functions[i].insert(f["vendorId"].get<std::string>().substr(2) + ":" +
                                f["deviceId"].get<std::string>().substr(2));
    }
    const std::string host = hosttest::hostProgram();
    // A whole run first, to leave a state file and to time a run: the kills fall anywhere in
    // one and a half times that (a sanitizer's run is many times a native one).
    const auto began = std::chrono::steady_clock::now();
    ASSERT_EQ(hosttest::runHost(
                  {"--data-dir", m.dir.path(), "--machine", files[0], "--prometheus", m.metrics()},
                  m.dir.path())
                  .exitCode,
              0);
    const auto whole = std::chrono::duration_cast<std::chrono::microseconds>(
                           std::chrono::steady_clock::now() - began)
                           .count();
    const auto range = static_cast<unsigned long>(std::max<long long>(whole * 3 / 2, 1000));
    std::mt19937 random(20270103);
    int kills = 0, checked = 0;
    for (int round = 0; round < 60; ++round) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 1);
            ::dup2(null, 2);
            std::vector<std::string> args = {host,        "--data-dir",     m.dir.path(),
                                             "--machine", files[round % 2], "--prometheus",
                                             m.metrics()};
            std::vector<char*> argv;
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execv(host.c_str(), argv.data());
            ::_exit(127);
        }
        std::this_thread::sleep_for(std::chrono::microseconds(random() % range));
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        kills += WIFSIGNALED(status);
        if (!std::filesystem::exists(m.state())) continue;
        ++checked;
        const json state = json::parse(testsupport::readFile(m.state()), nullptr, false);
        ASSERT_FALSE(state.is_discarded()) << "round " << round << ": part of a state file";
        std::set<std::string> seen;
        for (const auto& f : state["functions"])
            seen.insert(f["vendorId"].get<std::string>() + ":" + f["deviceId"].get<std::string>());
        std::set<std::string> upper[2];
        for (int i = 0; i < 2; ++i)
            for (std::string id : functions[i]) {
                for (char& c : id)
                    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
                upper[i].insert(id);
            }
        EXPECT_TRUE(seen == upper[0] || seen == upper[1]) << "round " << round;
    }
    EXPECT_GT(kills, 0);
    EXPECT_GT(checked, 0);
    m.run(machines[0]);
    for (const auto& e : std::filesystem::directory_iterator(m.dir.path()))
        EXPECT_NE(e.path().extension(), ".tmp") << e.path();
    std::cout << "[ figures  ] " << kills << " runs killed, " << checked
              << " state files checked\n";
}

namespace {

std::vector<unsigned> configBytes(const json& function) {
    std::istringstream in(function["config"].get<std::string>());
    std::vector<unsigned> bytes;
    for (unsigned b; in >> std::hex >> b;) bytes.push_back(b);
    return bytes;
}

// The current width of Link Status (at 0x72 in make-pcie-links.py's layout).
unsigned linkWidth(const std::vector<unsigned>& bytes) {
    return ((bytes[0x72] | (bytes[0x73] << 8)) >> 4) & 0x3F;
}

void setLinkWidth(json& function, std::vector<unsigned>& bytes, unsigned width) {
    const unsigned status = ((bytes[0x72] | (bytes[0x73] << 8)) & ~0x3F0u) | (width << 4);
    bytes[0x72] = status & 0xFF;
    bytes[0x73] = status >> 8;
    std::ostringstream out;
    for (std::size_t i = 0; i < bytes.size(); ++i)
        out << (i ? " " : "") << std::hex << std::setw(2) << std::setfill('0') << bytes[i];
    function["config"] = out.str();
}

}  // namespace

// A link that trains to another width between two runs is a change of its link, and nothing
// else: the example's display adapter, trained to x8 of x16, seated again at x16.
TEST(InventoryChanges, ALinkThatTrainedAnotherWay) {
    Machine m;
    const json base = exampleMachine("pcie-links.json");
    json retrained = base;
    std::string address;
    // Both ends of the link read its Link Status: the card and the port above it.
    auto& functions = retrained["hardwareAccess"]["pci"]["functions"];
    for (auto& f : functions) {
        if (!f.contains("config")) continue;
        std::vector<unsigned> bytes = configBytes(f);
        // The PCI Express capability at 0x60 (make-pcie-links.py), an endpoint (port type
        // 0) trained to x8.
        if (bytes.size() < 0x74 || bytes[0x60] != 0x10 || ((bytes[0x62] >> 4) & 0xF) != 0 ||
            linkWidth(bytes) != 8)
            continue;
        setLinkWidth(f, bytes, 16);
        char text[16];
        std::snprintf(text, sizeof text, "0000:%02x:%02x.%x", f["bus"].get<unsigned>(),
                      f["device"].get<unsigned>(), f["function"].get<unsigned>());
        address = text;
        // The port whose secondary bus is the card's.
        for (auto& port : functions) {
            if (!port.contains("config")) continue;
            std::vector<unsigned> p = configBytes(port);
            if (p.size() >= 0x74 && (p[0x0E] & 0x7F) == 1 && p[0x19] == f["bus"].get<unsigned>())
                setLinkWidth(port, p, 16);
        }
        break;
    }
    ASSERT_FALSE(address.empty()) << "no link trained to x8 in pcie-links.json";

    m.run(base);
    EXPECT_EQ(documentCounts(m.run(base)), noChange());
    json after = m.run(retrained);
    EXPECT_EQ(documentCounts(after), with({{"link", 1}})) << after["changes"].dump(2);
    ASSERT_EQ(after["changes"]["list"].size(), 1u);
    const json& change = after["changes"]["list"][0];
    EXPECT_EQ(change["subject"], address);
    EXPECT_NE(change["before"].get<std::string>().find("x8, narrower than both ends"),
              std::string::npos)
        << change.dump();
    EXPECT_NE(change["after"].get<std::string>().find("x16"), std::string::npos) << change.dump();
    EXPECT_EQ(change["after"].get<std::string>().find("narrower"), std::string::npos)
        << change.dump();
    EXPECT_EQ(m.metricCounts(), with({{"link", 1}}));
}

// A state file that is not one (cut short by hand, another program's file of that name) is
// named in the notes; the run compares with the bag's rows alone and leaves a whole state.
TEST(InventoryChanges, AStateFileThatIsNotOneIsNamedAndReplaced) {
    Machine m;
    const json base = exampleMachine("pci-workstation.json");
    m.run(base);
    const std::vector<std::pair<std::string, std::string>> broken = {
        {"{\"version\": 1, \"functions\": [", "is not JSON"},
        {"{\"version\": 7, \"functions\": []}", "not a state file of version 1"},
        {"{\"version\": 1, \"functions\": [{\"address\": \"0000:00:00.0\"}]}",
         "a function without an address, vendor ID and device ID"},
    };
    for (const auto& [text, why] : broken) {
        SCOPED_TRACE(text);
        testsupport::writeFile(m.state(), text);
        json doc = m.run(base);
        EXPECT_EQ(doc["changes"]["comparedWith"], "the bag's rows");
        EXPECT_EQ(documentCounts(doc), noChange()) << doc["changes"].dump(2);
        bool named = false;
        for (const auto& note : doc["notes"])
            named = named || (note.get<std::string>().find("the state file " + m.state()) == 0 &&
                              note.get<std::string>().find(why) != std::string::npos);
        EXPECT_TRUE(named) << doc["notes"].dump(2);
        EXPECT_EQ(json::parse(testsupport::readFile(m.state()))["version"], 1);
    }
}
