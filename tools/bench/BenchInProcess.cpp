// In-process loops of the benchmark (Google Benchmark), on this machine's own PCI
// configuration space and with the bag in the folder that DOVOZIR_REGISTRY's DMIPATH names
// (scripts/bench.sh sets both; KOV_MACHINE must be unset):
//   PciInfoUpdate        VUZI_Update of the PCI gatherer: a scan of buses 0 to 4;
//   PciHeaderReads       the limit: opening and reading the 64-byte header of each function
//                        the scan finds, from the same sysfs files, nothing else;
//   FillGroup36/N        VUZI_FillDMIInfo of group 36 into a bag that also holds N rows of
//                        another group, its own rows already as the fill writes them;
//   FirstFillGroup36/N   the same into the bag of N other rows alone: the fill writes its
//                        rows and their index (the bag is made anew, untimed, each time).
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <fcntl.h>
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

// The config files of the functions a scan of buses 0 to 4 finds (domain 0).
std::vector<std::string> functionConfigFiles() {
    std::vector<std::string> files;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/sys/bus/pci/devices", ec)) {
        const std::string name = entry.path().filename().string();  // 0000:BB:DD.F
        unsigned bus = 0, device = 0, function = 0;
        if (std::sscanf(name.c_str(), "0000:%x:%x.%x", &bus, &device, &function) == 3 && bus <= 4)
            files.push_back(entry.path().string() + "/config");
    }
    return files;
}

void PciInfoUpdate(benchmark::State& state) {
    VUZI_Init(kPciGatherer);
    for (auto _ : state) benchmark::DoNotOptimize(VUZI_Update(kPciGatherer, nullptr, 0));
}

void PciHeaderReads(benchmark::State& state) {
    const std::vector<std::string> files = functionConfigFiles();
    unsigned char header[64];
    for (auto _ : state) {
        for (const std::string& file : files) {
            const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0) continue;
            benchmark::DoNotOptimize(::read(fd, header, sizeof header));
            ::close(fd);
        }
    }
    state.counters["functions"] = static_cast<double>(files.size());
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
