// Two processes calling VUZI_FillDMIInfo on one bag at the same moment, round after round
// (under Wine: two Windows processes). The two simulate machines whose adapter rows (DMI
// group 35) differ in every row, so the bag tells whose rows it holds. In every round the bag must
// hold exactly one side's rows, whole, and pass the host's check; in a round whose two calls
// overlapped, the side whose rows are not in the bag (the loser, which could not open the bag) must
// have written nothing and returned without waiting.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host/bag/BagReader.h"
#include "tests/reliability/BagImage.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/RegistrySetup.h"
#include "tests/support/TestEnvironment.h"

namespace {

using reliability::Records;

#if defined(_WIN32)
constexpr int kRounds = 15;
const char* kFiller = "bag_contention_filler.exe";
#else
constexpr int kRounds = 40;
const char* kFiller = "bag_contention_filler";
#endif

struct Times {
    std::int64_t begin = 0, end = 0;
};

std::map<int, Times> readTimes(const std::string& path) {
    std::map<int, Times> out;
    std::ifstream in(path);
    int r;
    Times t;
    while (in >> r >> t.begin >> t.end) out[r] = t;
    return out;
}

// The adapter rows of the bag, each as its attributes sorted by id (a row rewritten over the
// other side's keeps the attributes of the same length in place and appends the others, so
// the order tells nothing). The row index maps the same tags to the same rows for both.
Records pciRows(const std::string& bag) {
    const std::string s = testsupport::readFile(bag);
    host::BagDocument doc;
    host::decodeBag(std::vector<unsigned char>(s.begin(), s.end()), doc);
    Records rows;
    for (const host::DmiGroup& g : doc.groups) {
        if (g.id != 35) continue;
        for (const host::DmiRow& r : g.rows) {
            std::map<std::uint32_t, std::string> attributes;
            for (const host::DmiAttribute& a : r.attributes)
                attributes[a.id] =
                    std::to_string(a.type) + ":" + std::to_string(a.number) + ":" + a.text;
            std::string text = std::to_string(r.expiry);
            for (const auto& [id, value] : attributes)
                text += "|" + std::to_string(id) + "=" + value;
            rows[r.key] = std::vector<unsigned char>(text.begin(), text.end());
        }
    }
    return rows;
}

bool waitFor(const std::string& path, int seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!testsupport::fileExists(path)) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

class Contention : public ::testing::Test {
  protected:
    testsupport::ScratchDir dir_{true};
    testsupport::RegistrySetup registry_;
    std::string bag_ = dir_.file("KOVRDMI.BAG");
    std::string sync_ = dir_.path();
    std::string filler_ = testsupport::joinPath(testsupport::binDir(), kFiller);

    int fill(const std::string& machine, int rounds, const std::string& name,
             bool stagger = false) {
        std::vector<std::string> args = {machine, std::to_string(rounds), sync_, name};
        if (stagger) args.push_back("stagger");
        return testsupport::runChild(filler_, args, dir_.path(), testsupport::binDir());
    }
};

TEST_F(Contention, TheLoserWritesNothingAndTheWinnersRowsAreWhole) {
    ASSERT_TRUE(registry_.setValue(dir_.path())) << registry_.error();
    testsupport::copyFile(testsupport::joinPath(testsupport::sourceDir(), "examples/adapter.dat"),
                          "adapter.dat");
    // Side A: the option-select machine; side B: the same machine with another adapter in
    // every slot.
    const std::string a = testsupport::joinPath(testsupport::sourceDir(),
                                                "examples/machines/option-select-machine.json");
    nlohmann::json machine = nlohmann::json::parse(testsupport::readFile(a));
    for (auto& slot : machine["systemInformation"]["posConfiguration"]["slots"])
        slot["adapterId"] = "0xABCD";
    const std::string b = dir_.file("other-adapters.json");
    testsupport::writeFile(b, machine.dump(2));

    // Each side alone: the rows it writes.
    std::map<std::string, Records> alone;
    for (const auto& [name, path] :
         {std::pair{std::string("a"), a}, std::pair{std::string("b"), b}}) {
        testsupport::removeFile(bag_);
        testsupport::writeFile(testsupport::joinPath(sync_, "go-0"), "");
        ASSERT_EQ(fill(path, 1, "alone-" + name), 0);
        alone[name] = pciRows(bag_);
        ASSERT_FALSE(alone[name].empty());
        testsupport::removeFile(testsupport::joinPath(sync_, "go-0"));
    }
    ASSERT_EQ(alone["a"].size(), 8u);
    ASSERT_EQ(alone["a"].size(), alone["b"].size());
    for (const auto& [key, bytes] : alone["a"])
        ASSERT_TRUE(alone["b"].count(key) && alone["b"].at(key) != bytes) << "row " << key;

    // Both at once.
    testsupport::removeFile(bag_);
    int statusA = -1, statusB = -1;
    std::thread sideA([&] { statusA = fill(a, kRounds, "a"); });
    // Side b starts a little later each round, so that it also meets side a's call near its
    // end, when a loser that tried again would find the bag free for its last rows.
    std::thread sideB([&] { statusB = fill(b, kRounds, "b", true); });
    std::map<std::string, int> wins;
    int overlapped = 0;
    std::int64_t slowestLoser = 0, slowestWinner = 0;
    for (int r = 0; r < kRounds; ++r) {
        testsupport::writeFile(testsupport::joinPath(sync_, "go-" + std::to_string(r)), "");
        const bool doneA =
            waitFor(testsupport::joinPath(sync_, "done-a-" + std::to_string(r)), 120);
        const bool doneB =
            waitFor(testsupport::joinPath(sync_, "done-b-" + std::to_string(r)), 120);
        if (!doneA || !doneB) {
            ADD_FAILURE() << "round " << r << ": a side did not finish";
            break;
        }
        const Records rows = pciRows(bag_);
        std::string winner = rows == alone["a"] ? "a" : rows == alone["b"] ? "b" : "";
        std::string sides;
        for (const auto& [key, bytes] : rows)
            sides += bytes == alone["a"][key] ? 'a' : bytes == alone["b"][key] ? 'b' : '?';
        EXPECT_FALSE(winner.empty())
            << "round " << r << ": the bag holds rows of both sides: " << sides << " ("
            << rows.size() << " rows)";
        std::vector<std::string> problems;
        EXPECT_TRUE(host::checkBag(bag_, problems))
            << "round " << r << ": " << (problems.empty() ? "" : problems.front());
        if (winner.empty()) continue;
        ++wins[winner];
        const Times ta = readTimes(testsupport::joinPath(sync_, "times-a"))[r];
        const Times tb = readTimes(testsupport::joinPath(sync_, "times-b"))[r];
        if (ta.begin < tb.end && tb.begin < ta.end) {
            ++overlapped;
            const Times& lost = winner == "a" ? tb : ta;
            const Times& won = winner == "a" ? ta : tb;
            slowestLoser = std::max(slowestLoser, lost.end - lost.begin);
            slowestWinner = std::max(slowestWinner, won.end - won.begin);
        }
    }
    sideA.join();
    sideB.join();
    EXPECT_EQ(statusA, 0);
    EXPECT_EQ(statusB, 0);
    EXPECT_GT(overlapped, 0) << "no round had the two calls at the same time";
    // Prompt: the loser neither waits for the bag nor retries.
    EXPECT_LT(slowestLoser, 2000000) << "a losing call took " << slowestLoser << " us";
    std::printf(
        "%d rounds, %d with the two calls overlapping; side a won %d, side b %d; every "
        "bag whole and checked; slowest losing call %lld us, slowest winning call %lld "
        "us\n",
        kRounds, overlapped, wins["a"], wins["b"], static_cast<long long>(slowestLoser),
        static_cast<long long>(slowestWinner));
}

}  // namespace
