// In-process loops of the benchmark (Google Benchmark), on this machine's own PCI
// configuration space and with the bag in the folder that DOVOZIR_REGISTRY's DMIPATH names
// (scripts/bench.sh sets both; KOV_MACHINE must be unset):
//   PciInfoUpdate        VUZI_Update of the PCI gatherer: a scan of buses 0 to 4;
//   PciHeaderReads       the limit: what the replies of a scan need from sysfs and nothing
//                        else: one listing of the functions, a lookup of each bus of 0 to 4
//                        that has none, and the 64-byte header of each function on them;
//   FillGroup36/N        VUZI_FillDMIInfo of group 36 into a bag that also holds N rows of
//                        another group, its own rows already as the fill writes them;
//   FirstFillGroup36/N   the same into the bag of N other rows alone: the fill writes its
//                        rows and their index (the bag is made anew, untimed, each time).
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "base/CallingConvention.h"
#include "tools/bench/BagImageWriter.h"

namespace {

constexpr std::uint32_t kPciGatherer = 1;

// The shipped library, loaded as a host loads it, with the three exports used here.
using InitFn = std::int32_t(DOVOZIR_STDCALL*)(std::uint32_t);
using UpdateFn = std::int32_t(DOVOZIR_STDCALL*)(std::uint32_t, const void*, std::uint32_t);
using FillFn = std::int32_t(DOVOZIR_STDCALL*)(std::uint32_t, std::uint32_t, std::uint32_t,
                                              std::uint32_t);
InitFn VUZI_Init = nullptr;
UpdateFn VUZI_Update = nullptr;
FillFn VUZI_FillDMIInfo = nullptr;

void PciInfoUpdate(benchmark::State& state) {
    VUZI_Init(kPciGatherer);
    for (auto _ : state) benchmark::DoNotOptimize(VUZI_Update(kPciGatherer, nullptr, 0));
}

// What the replies of one scan need from sysfs, and nothing else: which functions exist (one
// listing of the devices folder), whether each of buses 0 to 4 without a function exists
// (one lookup each), and the 64-byte header of each function on those buses.
void PciHeaderReads(benchmark::State& state) {
    unsigned char header[64];
    std::size_t functions = 0;
    for (auto _ : state) {
        bool busListed[5] = {};
        functions = 0;
        DIR* dir = ::opendir("/sys/bus/pci/devices");
        if (!dir) continue;
        while (const dirent* entry = ::readdir(dir)) {
            unsigned bus = 0, device = 0, function = 0;
            if (std::sscanf(entry->d_name, "0000:%x:%x.%x", &bus, &device, &function) != 3 ||
                bus > 4)
                continue;
            busListed[bus] = true;
            char file[320];
            std::snprintf(file, sizeof file, "/sys/bus/pci/devices/%s/config", entry->d_name);
            const int fd = ::open(file, O_RDONLY | O_CLOEXEC);
            if (fd < 0) continue;
            benchmark::DoNotOptimize(::read(fd, header, sizeof header));
            ::close(fd);
            ++functions;
        }
        ::closedir(dir);
        for (unsigned bus = 0; bus < 5; ++bus) {
            if (busListed[bus]) continue;
            char folder[48];
            std::snprintf(folder, sizeof folder, "/sys/class/pci_bus/0000:%02x", bus);
            struct stat st;
            benchmark::DoNotOptimize(::stat(folder, &st));
        }
    }
    state.counters["functions"] = static_cast<double>(functions);
}

std::string bagPath() {
    const char* dir = std::getenv("BENCH_BAG_DIR");
    return std::string(dir ? dir : ".") + "/KOVRDMI.BAG";
}

void FillGroup36(benchmark::State& state) {
    const std::uint32_t others = static_cast<std::uint32_t>(state.range(0));
    if (!bench::writeBagWithRows(bagPath(), others)) {
        state.SkipWithError("cannot write the bag");
        return;
    }
    VUZI_Init(kPciGatherer);
    VUZI_Update(kPciGatherer, nullptr, 0);
    // The first fill writes the rows, the next ones find them as they are.
    for (int i = 0; i < 3; ++i) VUZI_FillDMIInfo(kPciGatherer, 36, 0, 0);
    for (auto _ : state) benchmark::DoNotOptimize(VUZI_FillDMIInfo(kPciGatherer, 36, 0, 0));
}

void FirstFillGroup36(benchmark::State& state) {
    const std::uint32_t others = static_cast<std::uint32_t>(state.range(0));
    VUZI_Init(kPciGatherer);
    VUZI_Update(kPciGatherer, nullptr, 0);
    for (auto _ : state) {
        state.PauseTiming();
        const bool made = bench::writeBagWithRows(bagPath(), others);
        state.ResumeTiming();
        if (!made) {
            state.SkipWithError("cannot write the bag");
            break;
        }
        benchmark::DoNotOptimize(VUZI_FillDMIInfo(kPciGatherer, 36, 0, 0));
    }
}

}  // namespace

BENCHMARK(PciInfoUpdate)->Unit(benchmark::kMillisecond);
BENCHMARK(PciHeaderReads)->Unit(benchmark::kMillisecond);
BENCHMARK(FillGroup36)->Arg(0)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(FirstFillGroup36)->Arg(0)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    if (std::getenv("KOV_MACHINE")) {
        std::fprintf(stderr,
                     "bench_inprocess: KOV_MACHINE is set: this benchmark reads the "
                     "machine's own PCI configuration space\n");
        return 2;
    }
    const char* library = std::getenv("BENCH_LIBRARY");
    void* handle = library ? dlopen(library, RTLD_NOW | RTLD_LOCAL) : nullptr;
    if (!handle) {
        std::fprintf(stderr, "bench_inprocess: cannot load the library BENCH_LIBRARY names: %s\n",
                     library ? dlerror() : "unset");
        return 1;
    }
    VUZI_Init = reinterpret_cast<InitFn>(dlsym(handle, "VUZI_Init"));
    VUZI_Update = reinterpret_cast<UpdateFn>(dlsym(handle, "VUZI_Update"));
    VUZI_FillDMIInfo = reinterpret_cast<FillFn>(dlsym(handle, "VUZI_FillDMIInfo"));
    if (!VUZI_Init || !VUZI_Update || !VUZI_FillDMIInfo) {
        std::fprintf(stderr, "bench_inprocess: %s lacks an export\n", library);
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
