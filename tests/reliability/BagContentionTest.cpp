// Processes (Windows processes under Wine) and threads writing one bag at the same moment,
// round after round, each round on a fresh bag. A call that finds the bag held waits for it,
// so every writer's rows land: after each round every group holds whole rows of its writers,
// the last one's all there; every call answers what it answers alone (1 where its rows
// landed), but for one that waited out the 2-second bound on a machine too loaded for it,
// which answers 0 and writes nothing; and the bag passes the host's check.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "host/bag/BagReader.h"
#include "tests/host/HostProcess.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/LoadedLibrary.h"
#include "tests/support/RegistrySetup.h"
#include "tests/support/TestEnvironment.h"

namespace {

// Rounds: 100 of each; under Wine, where every Windows test takes its turn with the one
// prefix and each call costs more, 40 for the eight processes and 50 for the threads.
#if defined(_WIN32)
const char* kFiller = "bag_contention_filler.exe";
constexpr int kRounds = 100, kEightRounds = 40, kThreadRounds = 50;
#else
const char* kFiller = "bag_contention_filler";
constexpr int kRounds = 100, kEightRounds = 100, kThreadRounds = 100;
#endif
// Rounds of eight host runs started together; under Wine each host start costs a second or
// more.
#if defined(_WIN32)
constexpr int kHostRounds = 4;
#else
constexpr int kHostRounds = 20;
#endif
// A call that waited this long has waited out the 2-second bound (less the clock's slack).
constexpr std::int64_t kWaitedOut = 1900000;

// A group's rows, each as its attributes sorted by id (a row rewritten over another writer's
// keeps the attributes of the same length in place and appends the others, so the order
// tells nothing), keyed by row number.
using Rows = std::map<std::uint32_t, std::string>;

// Every group of the bag.
std::map<std::uint32_t, Rows> bagRows(const std::string& bag) {
    const std::string s = testsupport::readFile(bag);
    host::BagDocument doc;
    host::decodeBag(std::vector<unsigned char>(s.begin(), s.end()), doc);
    std::map<std::uint32_t, Rows> groups;
    for (const host::DmiGroup& g : doc.groups) {
        Rows& rows = groups[g.id];
        for (const host::DmiRow& r : g.rows) {
            std::map<std::uint32_t, std::string> attributes;
            for (const host::DmiAttribute& a : r.attributes)
                attributes[a.id] =
                    std::to_string(a.type) + ":" + std::to_string(a.number) + ":" + a.text;
            std::string text = std::to_string(r.expiry);
            for (const auto& [id, value] : attributes)
                text += "|" + std::to_string(id) + "=" + value;
            rows[r.row] = text;
        }
    }
    return groups;
}

Rows groupRows(const std::string& bag, std::uint32_t group) {
    return bagRows(bag)[group];
}

// The rows of a group that several writers wrote one after another: the last one's rows are
// all there, whole, and every other row is whole a row of one of the others (a writer with
// fewer rows leaves the rows beyond its own as an earlier writer wrote them).
bool oneAfterAnother(const Rows& rows, const std::vector<const Rows*>& writers) {
    const bool lastWhole = std::any_of(writers.begin(), writers.end(), [&](const Rows* w) {
        return std::all_of(w->begin(), w->end(), [&](const auto& row) {
            auto it = rows.find(row.first);
            return it != rows.end() && it->second == row.second;
        });
    });
    const bool eachRowWhole = std::all_of(rows.begin(), rows.end(), [&](const auto& row) {
        return std::any_of(writers.begin(), writers.end(), [&](const Rows* w) {
            auto it = w->find(row.first);
            return it != w->end() && it->second == row.second;
        });
    });
    return lastWhole && eachRowWhole;
}

bool waitFor(const std::string& path, int seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!testsupport::fileExists(path)) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

struct Call {
    std::int64_t begin = 0, end = 0;
    int result = -1;
};

std::map<int, Call> readCalls(const std::string& path) {
    std::map<int, Call> out;
    std::ifstream in(path);
    int r;
    Call c;
    while (in >> r >> c.begin >> c.end >> c.result) out[r] = c;
    return out;
}

std::string example(const std::string& name) {
    return testsupport::joinPath(
        testsupport::joinPath(testsupport::joinPath(testsupport::sourceDir(), "examples"),
                              "machines"),
        name);
}

// One writer: a machine, the gatherer and group it writes, plain or DMI-driven.
struct Side {
    std::string name;
    std::string machine;
    std::uint32_t index;
    std::uint32_t group;
    bool driven;
};

class Contention : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(registry_.setValue(dir_.path())) << registry_.error();
        testsupport::copyFile(
            testsupport::joinPath(testsupport::sourceDir(), "examples/adapter.dat"),
            dir_.file("adapter.dat"));
        // The option-select machine with another adapter in every slot: other rows in 35.
        nlohmann::json m =
            nlohmann::json::parse(testsupport::readFile(example("option-select-machine.json")));
        for (auto& slot : m["systemInformation"]["posConfiguration"]["slots"])
            slot["adapterId"] = "0xABCD";
        testsupport::writeFile(otherAdapters_, m.dump(2));
    }

    int fill(const Side& s, int rounds) {
        std::vector<std::string> args = {
            s.machine, std::to_string(rounds),  sync_,
            s.name,    std::to_string(s.index), std::to_string(s.group)};
        if (s.driven) args.push_back("driven");
        return testsupport::runChild(filler_, args, dir_.path(), testsupport::binDir());
    }

    void go(int round) {
        testsupport::writeFile(testsupport::joinPath(sync_, "go-" + std::to_string(round)), "");
    }
    void clearSync() {
        for (const auto& e : std::filesystem::directory_iterator(sync_))
            std::filesystem::remove(e.path());
    }

    // Every side writes `rounds` rounds at once, each round on a fresh bag.
    // A call that finds the bag held past the wait by the writers ahead of it (a machine so
    // loaded that its writes take seconds) gives up, answers 0 and writes nothing; such calls
    // are counted, and must stay rare: without the wait, most overlapping calls would lose.
    void contend(const std::vector<Side>& sides, int rounds) {
        // Each side alone: the rows it writes and what it answers.
        std::map<std::string, std::map<std::uint32_t, Rows>> alone;
        std::map<std::string, int> aloneResult;
        for (const Side& s : sides) {
            clearSync();
            testsupport::removeFile(bag_);
            go(0);
            ASSERT_EQ(fill(s, 1), 0) << s.name;
            alone[s.name] = bagRows(bag_);
            aloneResult[s.name] =
                readCalls(testsupport::joinPath(sync_, "times-" + s.name))[0].result;
            ASSERT_FALSE(alone[s.name][s.group].empty()) << s.name << " writes no rows";
        }
        // The writers of each group (a call for one group may write others too).
        std::map<std::uint32_t, std::vector<const Rows*>> writers;
        std::map<std::uint32_t, std::vector<std::size_t>> writerSides;
        for (std::size_t i = 0; i < sides.size(); ++i)
            for (const auto& [group, rows] : alone[sides[i].name]) {
                writers[group].push_back(&rows);
                writerSides[group].push_back(i);
            }

        clearSync();
        testsupport::removeFile(bag_);
        std::vector<int> status(sides.size(), -1);
        std::vector<std::thread> threads;
        for (std::size_t i = 0; i < sides.size(); ++i)
            threads.emplace_back([&, i] { status[i] = fill(sides[i], rounds); });
        int overlapped = 0, landed = 0, timedOut = 0;
        std::int64_t slowest = 0;
        for (int r = 0; r < rounds; ++r) {
            go(r);
            bool finished = true;
            for (const Side& s : sides)
                finished = finished && waitFor(testsupport::joinPath(sync_, "done-" + s.name + "-" +
                                                                                std::to_string(r)),
                                               120);
            if (!finished) {
                ADD_FAILURE() << "round " << r << ": a side did not finish";
                break;
            }
            std::vector<Call> calls;
            std::vector<bool> gaveUp;
            for (const Side& s : sides) {
                const Call c = readCalls(testsupport::joinPath(sync_, "times-" + s.name))[r];
                // A call that waited the whole bound for the bag and then wrote nothing
                // (held by the writers ahead of it) must answer 0.
                const bool waitedOut = c.result == 0 && c.end - c.begin >= kWaitedOut;
                gaveUp.push_back(waitedOut);
                if (!gaveUp.back()) {
                    EXPECT_EQ(c.result, aloneResult[s.name]) << "round " << r << ": " << s.name;
                }
                landed += c.result == 1;
                timedOut += gaveUp.back();
                slowest = std::max(slowest, c.end - c.begin);
                calls.push_back(c);
            }
            const std::map<std::uint32_t, Rows> now = bagRows(bag_);
            for (const auto& [group, rows] : writers) {
                const auto& ids = writerSides[group];
                const bool anyLanded =
                    std::any_of(ids.begin(), ids.end(), [&](std::size_t i) { return !gaveUp[i]; });
                auto it = now.find(group);
                if (!anyLanded) {
                    EXPECT_TRUE(it == now.end())
                        << "round " << r << ": group " << group
                        << " has rows, yet every writer of it answered that it gave up";
                    continue;
                }
                EXPECT_TRUE(it != now.end() && oneAfterAnother(it->second, rows))
                    << "round " << r << ": group " << group
                    << " does not hold whole rows of its writers, the last one's all there";
            }
            std::vector<std::string> problems;
            EXPECT_TRUE(host::checkBag(bag_, problems))
                << "round " << r << ": " << (problems.empty() ? "" : problems.front());
            bool any = false;
            for (std::size_t a = 0; a < calls.size(); ++a)
                for (std::size_t b = a + 1; b < calls.size(); ++b)
                    any = any || (calls[a].begin < calls[b].end && calls[b].begin < calls[a].end);
            overlapped += any;
            testsupport::removeFile(bag_);
        }
        for (std::thread& t : threads) t.join();
        for (std::size_t i = 0; i < sides.size(); ++i) EXPECT_EQ(status[i], 0) << sides[i].name;
        EXPECT_GT(overlapped, 0) << "no round had two calls at the same time";
        EXPECT_LT(timedOut * 4, rounds * static_cast<int>(sides.size()))
            << "a quarter of the calls or more gave up waiting for the bag";
        std::printf(
            "%zu processes, %d rounds, %d with calls overlapping; %d calls answered 1 and "
            "their rows were in the bag; %d calls gave up after the wait and answered 0; "
            "slowest call %lld us\n",
            sides.size(), rounds, overlapped, landed, timedOut, static_cast<long long>(slowest));
    }

    testsupport::ScratchDir dir_{true};
    testsupport::RegistrySetup registry_;
    std::string bag_ = dir_.file("KOVRDMI.BAG");
    std::string sync_ = [this] {
        std::filesystem::create_directory(dir_.file("sync"));
        return dir_.file("sync");
    }();
    std::string otherAdapters_ = dir_.file("other-adapters.json");
    std::string filler_ = testsupport::joinPath(testsupport::binDir(), kFiller);
};

TEST_F(Contention, TwoProcessesBothLandTheirRows) {
    contend({{"adapters", example("option-select-machine.json"), 0, 35, false},
             {"slots", example("option-select-machine.json"), 3, 19, true}},
            kRounds);
}

TEST_F(Contention, EightProcessesAllLandTheirRows) {
    contend({{"adapters", example("option-select-machine.json"), 0, 35, false},
             {"other-adapters", otherAdapters_, 0, 35, true},
             {"pci", example("pci-workstation.json"), 1, 36, false},
             {"eisa", example("eisa-server.json"), 2, 37, true},
             {"slot-count", example("pci-workstation.json"), 3, 7, true},
             {"other-slot-count", example("option-select-machine.json"), 3, 7, false},
             {"slots", example("eisa-server.json"), 3, 19, false},
             {"eisa-pci", example("eisa-server.json"), 1, 36, true}},
            kEightRounds);
}

// Eight runs of the host started together on one bag: each reads the bag back while the
// others fill it, and waits for it as the library does, so none fails for finding it held,
// and the bag holds every row a run alone writes.
TEST_F(Contention, EightHostRunsStartedTogetherAllSucceedWithEveryRow) {
    const std::string machine = example("pci-workstation.json");
    std::vector<std::string> scratch;
    for (int i = 0; i < 8; ++i) {
        scratch.push_back(dir_.file("run-" + std::to_string(i)));
        std::filesystem::create_directory(scratch.back());
    }
    const std::vector<std::string> args = {"--machine", machine, "--data-dir", dir_.path()};
    testsupport::removeFile(bag_);
    const hosttest::HostResult first = hosttest::runHost(args, scratch[0]);
    ASSERT_EQ(first.exitCode, 0) << first.err;
    const std::map<std::uint32_t, Rows> alone = bagRows(bag_);
    ASSERT_EQ(alone.size(), 5u) << "groups 7, 19, 35, 36 and 37";

    int failed = 0;
    for (int r = 0; r < kHostRounds; ++r) {
        testsupport::removeFile(bag_);
        std::vector<hosttest::HostResult> results(scratch.size());
        std::vector<std::thread> threads;
        for (std::size_t i = 0; i < scratch.size(); ++i)
            threads.emplace_back([&, i] { results[i] = hosttest::runHost(args, scratch[i]); });
        for (std::thread& t : threads) t.join();
        for (std::size_t i = 0; i < results.size(); ++i) {
            failed += results[i].exitCode != 0;
            EXPECT_EQ(results[i].exitCode, 0)
                << "round " << r << ", run " << i << ": " << results[i].err;
        }
        EXPECT_EQ(bagRows(bag_), alone) << "round " << r;
    }
    std::printf("8 host runs together, %d rounds: %d runs failed\n", kHostRounds, failed);
}

// Threads of one process, each calling a different gatherer, round after round.
TEST_F(Contention, ThreadsOfOneProcessCallingDifferentGatherersAllLandTheirRows) {
    testsupport::ScopedEnv machine("KOV_MACHINE", example("eisa-server.json"));
    testsupport::LoadedLibrary lib;
    ASSERT_TRUE(lib.ok()) << lib.error();
    const testsupport::Exports& v = lib.vuzi();
    for (int i = 0; i < v.NumGatherers(); ++i) {
        v.Init(i);
        v.Update(i, nullptr, 0);
    }
    const std::vector<std::pair<std::uint32_t, std::uint32_t>> calls = {
        {1, 36}, {2, 37}, {3, 7}, {3, 19}};
    std::map<std::uint32_t, Rows> alone;
    std::map<std::uint32_t, int> aloneResult;
    for (const auto& [index, group] : calls) {
        testsupport::removeFile(bag_);
        aloneResult[group] = v.FillDMIInfo(index, group, 0, 0);
        alone[group] = groupRows(bag_, group);
        ASSERT_FALSE(alone[group].empty()) << group;
    }
    int landed = 0, gaveUp = 0;
    for (int r = 0; r < kThreadRounds; ++r) {
        testsupport::removeFile(bag_);
        std::vector<int> results(calls.size(), -1);
        std::vector<std::int64_t> took(calls.size(), 0);
        std::vector<std::thread> threads;
        for (std::size_t i = 0; i < calls.size(); ++i)
            threads.emplace_back([&, i] {
                const auto begin = std::chrono::steady_clock::now();
                results[i] = v.FillDMIInfo(calls[i].first, calls[i].second, 0, 0);
                took[i] = std::chrono::duration_cast<std::chrono::microseconds>(
                              std::chrono::steady_clock::now() - begin)
                              .count();
            });
        for (std::thread& t : threads) t.join();
        for (std::size_t i = 0; i < calls.size(); ++i) {
            const std::uint32_t group = calls[i].second;
            // On a machine too slow for the wait, a call may give up: it answers 0.
            if (results[i] == 0 && took[i] >= kWaitedOut) {
                ++gaveUp;
                continue;
            }
            EXPECT_EQ(results[i], aloneResult[group]) << "round " << r << " group " << group;
            EXPECT_EQ(groupRows(bag_, group), alone[group]) << "round " << r << " group " << group;
            landed += results[i] == 1;
        }
    }
    EXPECT_LT(gaveUp * 4, kThreadRounds * static_cast<int>(calls.size()))
        << "a quarter of the calls or more gave up waiting for the bag";
    std::printf(
        "%zu threads, %d rounds: %d calls answered 1 and their rows were in the bag; %d gave "
        "up after the wait and answered 0\n",
        calls.size(), kThreadRounds, landed, gaveUp);
}

}  // namespace
