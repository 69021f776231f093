// One side of the contention test: loads the library on a machine, has the adapter gatherer
// collect once, then for each round waits for the round's start file and calls
// VUZI_FillDMIInfo(0, 35) at once, noting when the call began and ended. (The adapter
// gatherer answers from the machine file on both systems; the Windows build has no driver.)
//
//   bag_contention_filler <machine file> <rounds> <sync folder> <name> [stagger]
//
// With `stagger`, the call of round r starts r * 997 microseconds (modulo 16 ms) after the
// start file appears, so that over the rounds it meets every moment of the other side's call.
// Writes "<round> <begin> <end>" (microseconds of the system clock) to <sync>/times-<name>
// and creates <sync>/done-<name>-<round> after each call.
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
    if (argc != 5 && argc != 6) {
        std::fprintf(stderr, "usage: %s <machine> <rounds> <sync folder> <name> [stagger]\n",
                     argv[0]);
        return 2;
    }
    const std::string machine = argv[1], sync = argv[3], name = argv[4];
    const int rounds = std::stoi(argv[2]);
    const bool stagger = argc == 6;
    testsupport::setEnv("KOV_MACHINE", machine);
    testsupport::LoadedLibrary lib;
    if (!lib.ok()) {
        std::fprintf(stderr, "%s\n", lib.error().c_str());
        return 3;
    }
    const testsupport::Exports& v = lib.vuzi();
    constexpr std::uint32_t kAdapter = 0;
    constexpr std::uint32_t kAdapterGroup = 35;
    v.Init(kAdapter);
    v.Update(kAdapter, nullptr, 0);
    std::ofstream times(testsupport::joinPath(sync, "times-" + name), std::ios::app);
    for (int r = 0; r < rounds; ++r) {
        if (!waitFor(testsupport::joinPath(sync, "go-" + std::to_string(r)))) return 4;
        if (stagger) std::this_thread::sleep_for(std::chrono::microseconds(r * 997 % 16000));
        const std::int64_t begin = now();
        v.FillDMIInfo(kAdapter, kAdapterGroup, 0, 0);
        const std::int64_t end = now();
        times << r << ' ' << begin << ' ' << end << std::endl;
        testsupport::writeFile(
            testsupport::joinPath(sync, "done-" + name + "-" + std::to_string(r)), "");
    }
    return 0;
}
