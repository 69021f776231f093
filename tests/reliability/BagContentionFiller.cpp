// One side of the contention test: loads the library on a machine, starts and updates every
// gatherer once, then for each round waits for the round's start file and writes one DMI
// group into the bag, noting when the call began and ended and what it returned.
//
//   bag_contention_filler <machine file> <rounds> <sync folder> <name> <index> <group> [driven]
//
// Plain: VUZI_FillDMIInfo(index, group). With `driven`, the DMI-driven request for the group
// as a host makes it: VUZI_FlagDMIUpdates on every gatherer, VUZI_DMIUpdate with the flags,
// then VUZI_FillDMIInfo. The call of round r starts r * 997 microseconds (modulo 16 ms) after
// the start file appears, so that over the rounds the sides meet at every moment of each
// other's calls. Writes "<round> <begin> <end> <result>" (microseconds of the system clock)
// to <sync>/times-<name> and creates <sync>/done-<name>-<round> after each call.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "tests/support/LoadedLibrary.h"
#include "tests/support/TestEnvironment.h"

namespace {

std::int64_t now() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

bool waitFor(const std::string& path) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!testsupport::fileExists(path)) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 7 && argc != 8) {
        std::fprintf(stderr,
                     "usage: %s <machine> <rounds> <sync folder> <name> <index> <group> "
                     "[driven]\n",
                     argv[0]);
        return 2;
    }
    const std::string machine = argv[1], sync = argv[3], name = argv[4];
    const int rounds = std::stoi(argv[2]);
    const auto index = static_cast<std::uint32_t>(std::stoul(argv[5]));
    const auto group = static_cast<std::uint32_t>(std::stoul(argv[6]));
    const bool driven = argc == 8;
    testsupport::setEnv("KOV_MACHINE", machine);
    testsupport::LoadedLibrary lib;
    if (!lib.ok()) {
        std::fprintf(stderr, "%s\n", lib.error().c_str());
        return 3;
    }
    const testsupport::Exports& v = lib.vuzi();
    const std::int32_t gatherers = v.NumGatherers();
    for (std::int32_t i = 0; i < gatherers; ++i) {
        v.Init(i);
        v.Update(i, nullptr, 0);
    }
    std::ofstream times(testsupport::joinPath(sync, "times-" + name), std::ios::app);
    for (int r = 0; r < rounds; ++r) {
        if (!waitFor(testsupport::joinPath(sync, "go-" + std::to_string(r)))) return 4;
        std::this_thread::sleep_for(std::chrono::microseconds(r * 997 % 16000));
        const std::int64_t begin = now();
        if (driven) {
            std::uint32_t flags = 0;
            for (std::int32_t i = 0; i < gatherers; ++i) v.FlagDMIUpdates(i, group, 0, &flags);
            for (std::int32_t i = 0; i < gatherers; ++i) v.DMIUpdate(i, flags);
        }
        const std::int32_t result = v.FillDMIInfo(index, group, 0, 0);
        const std::int64_t end = now();
        times << r << ' ' << begin << ' ' << end << ' ' << result << std::endl;
        testsupport::writeFile(
            testsupport::joinPath(sync, "done-" + name + "-" + std::to_string(r)), "");
    }
    return 0;
}
