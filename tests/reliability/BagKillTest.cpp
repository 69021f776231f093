// Crashes for real: a child process loads the library and fills every DMI group of the PCI
// workstation and the EISA server over and over on one bag file, and is killed with SIGKILL
// at a random moment. After every kill the bag must be one the library opens and in whose
// record store the host finds no problem; the rows may show only what the write order of
// the store allows (the record in flight lost or left with its old bytes, the row index
// naming a row not yet written), and the next fills must leave the bag without any problem,
// their groups' row indexes naming exactly the rows they hold.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "dmibag/BagFile.h"
#include "host/bag/BagReader.h"
#include "tests/reliability/BagImage.h"
#include "tests/support/LoadedLibrary.h"
#include "tests/support/TestEnvironment.h"

namespace {

struct Fill {
    std::uint32_t gatherer, group;
};
const Fill kFills[] = {{0, 35}, {1, 36}, {2, 37}, {3, 7}, {3, 19}};

// The child: gathers once, says so on `ready`, then fills until killed (or, should no kill
// come, for a while).
[[noreturn]] void fillForever(const std::string& machine, int ready) {
    testsupport::setEnv("KOV_MACHINE", machine);
    testsupport::LoadedLibrary lib;
    if (!lib.ok()) ::_exit(3);
    const testsupport::Exports& v = lib.vuzi();
    for (std::uint32_t i = 0; i < 4; ++i) {
        v.Init(i);
        v.Update(i, nullptr, 0);
        v.DMIUpdate(i, 0xFFFFFFFFu);
    }
    const char byte = 'r';
    if (::write(ready, &byte, 1) != 1) ::_exit(4);
    ::close(ready);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < end)
        for (const Fill& f : kFills) v.FillDMIInfo(f.gatherer, f.group, 0, 0);
    ::_exit(0);
}

std::vector<unsigned char> readImage(const std::string& path) {
    const std::string s = testsupport::readFile(path);
    return std::vector<unsigned char>(s.begin(), s.end());
}

std::vector<std::string> problemsOf(const std::string& path) {
    std::vector<std::string> problems;
    host::checkBag(path, problems);
    return problems;
}

TEST(BagKills, EveryKillLeavesABagTheLibraryOpensAndTheNextFillRepairs) {
    testsupport::ScratchDir dir(true);
    testsupport::copyFile(testsupport::joinPath(testsupport::sourceDir(), "examples/adapter.dat"),
                          "adapter.dat");
    const std::string registry = dir.file("registry.reg");
    testsupport::writeFile(registry,
                           "Windows Registry Editor Version 5.00\r\n\r\n"
                           "[HKEY_LOCAL_MACHINE\\SOFTWARE\\QXR\\PVL\\Parameters]\r\n"
                           "\"DMIPATH\"=\"" +
                               dir.path() + "\"\r\n");
    testsupport::ScopedEnv registryEnv("DOVOZIR_REGISTRY", registry);
    const std::string bag = dir.file("KOVRDMI.BAG");
    const std::string machines =
        testsupport::joinPath(testsupport::sourceDir(), "examples/machines");
    const std::string machine[] = {testsupport::joinPath(machines, "pci-workstation.json"),
                                   testsupport::joinPath(machines, "eisa-server.json")};

    std::mt19937 random(20261230);
    // Four seconds of rounds, and at least 20 of them however slowly a loaded machine (or a
    // sanitizer) lets the children start.
    const auto start = std::chrono::steady_clock::now();
    int kills = 0, checked = 0, rowProblems = 0, created = 0, repaired = 0;
    std::string example, repairExample;
    for (int round = 0; round < 400 && (round < 20 || std::chrono::steady_clock::now() - start <
                                                          std::chrono::seconds(4));
         ++round) {
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(ready[0]);
            fillForever(machine[round % 2], ready[1]);
        }
        ::close(ready[1]);
        // Killed while it fills, the library loaded and the machine gathered: at a random
        // moment of its first 40 ms of fills (the first round's first fill creates the bag).
        char byte = 0;
        const bool started = ::read(ready[0], &byte, 1) == 1;
        ::close(ready[0]);
        if (started) std::this_thread::sleep_for(std::chrono::microseconds(random() % 40000));
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended by itself: " << status;
        ++kills;
        if (!testsupport::fileExists(bag)) continue;  // killed before the first fill

        const std::vector<unsigned char> image = readImage(bag);
        ++checked;
        const reliability::Check raw = reliability::hostCheck(image, dir.file("check.bag"));
        // The library's own verdict, on a copy, opened as the next fill opens it (which
        // repairs what an interrupted compaction or creation left).
        const std::string copy = dir.file("verdict.bag");
        testsupport::writeFile(copy, std::string(image.begin(), image.end()));
        {
            BagFile b(copy.c_str(), 0, kBagSignature, 20, 0xFFFFFFFF, false, true);
            ASSERT_TRUE(b.isOpen())
                << "after kill " << kills
                << " the library refuses the bag: " << (raw.store.empty() ? "" : raw.store.front());
        }
        const reliability::Check opened =
            reliability::hostCheck(readImage(copy), dir.file("check.bag"));
        ASSERT_TRUE(opened.store.empty())
            << "after kill " << kills << ", as the library leaves it: " << opened.store.front();
        if (!raw.store.empty()) {
            if (image.size() < 260)
                ++created;  // killed while the bag was created: made anew at the next fill
            else if (repaired++ == 0)
                repairExample = raw.store.front();
        }
        if (!raw.rows.empty() && rowProblems++ == 0) example = raw.rows.front();
    }
    ASSERT_GT(checked, 10);

    // One fill of each machine without a kill repairs what the kills left in the rows: each
    // rewrites every row its own fills could have left half written.
    for (const std::string& m : machine) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            testsupport::setEnv("KOV_MACHINE", m);
            testsupport::LoadedLibrary lib;
            if (!lib.ok()) ::_exit(3);
            const testsupport::Exports& v = lib.vuzi();
            for (std::uint32_t i = 0; i < 4; ++i) {
                v.Init(i);
                v.Update(i, nullptr, 0);
                v.DMIUpdate(i, 0xFFFFFFFFu);
            }
            for (const Fill& f : kFills) v.FillDMIInfo(f.gatherer, f.group, 0, 0);
            ::_exit(0);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << "the clean fill ended with " << (WIFEXITED(status) ? "status " : "signal ")
            << (WIFEXITED(status) ? WEXITSTATUS(status) : WTERMSIG(status));
    }
    // Everything is repaired: each clean fill leaves the row index of every group it writes
    // naming exactly the rows it wrote.
    int after = 0;
    for (const std::string& problem : problemsOf(bag)) {
        ++after;
        ADD_FAILURE() << "after the clean fills: " << problem;
    }

    std::printf(
        "%d kills, %d bags checked, 0 refused by the library, 0 with a problem in the "
        "store once the library opened them; as the kill left them: %d in creation, %d "
        "with a compaction to repair%s%s, %d with a problem in the rows%s%s; after the clean "
        "fills %d problems\n",
        kills, checked, created, repaired, repairExample.empty() ? "" : " (",
        repairExample.empty() ? "" : (repairExample + ")").c_str(), rowProblems,
        example.empty() ? "" : ", e.g. ", example.c_str(), after);
}

}  // namespace
