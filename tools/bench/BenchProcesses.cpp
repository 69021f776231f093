// Whole processes of the benchmark, and the table of every figure with its goal.
//
//   bench_processes --bin DIR --work DIR --examples DIR --inprocess FILE [--short]
//
// DIR of --bin holds dovozir-host, the library, its providers, bench_floor and bench_syscalls's
// module;
// --work is a folder on the disk the bag is to be measured on; --examples holds adapter.dat,
// eisacfg.dat and machines/*.json; --inprocess is bench_inprocess's JSON output. The
// measurements of one machine run in turn, one of each after the other (each round starting
// one further on), and their medians are compared. Writes and flushes are counted, and each
// flush timed, in runs of their own with bench_syscalls preloaded; a first inventory's disk
// work is also replayed alone, to show what the disk takes for it; the flush probe runs
// within each rotation, beside what it prices. Every median is shown with its 25th and 75th
// percentiles. --short runs every measurement once, on fewer machines and smaller bags, and
// checks that it works: it asserts nothing about times.
#include <fcntl.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tools/bench/BagImageWriter.h"

namespace fs = std::filesystem;

namespace {

struct Options {
    std::string bin, work, examples, inprocess;
    bool quick = false;
};

struct Run {
    double wallMs = 0;
    double maxRssKiB = 0;
    int status = -1;
};

using Command = std::vector<std::string>;

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "bench_processes: %s\n", what.c_str());
    std::exit(1);
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The q-quantile (0 to 1) by linear interpolation between the closest ranks.
double quantile(std::vector<double> v, double q) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const double at = q * static_cast<double>(v.size() - 1);
    const std::size_t low = static_cast<std::size_t>(at);
    const std::size_t high = std::min(low + 1, v.size() - 1);
    return v[low] + (v[high] - v[low]) * (at - static_cast<double>(low));
}

// Runs a command with its output discarded, in `dir`, with `env` added.
Run runOnce(const Command& command, const std::string& dir,
            const std::vector<std::pair<std::string, std::string>>& env = {}) {
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid < 0) fail("cannot fork");
    if (pid == 0) {
        for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        if (!dir.empty() && chdir(dir.c_str()) != 0) _exit(126);
        std::vector<char*> argv;
        for (const std::string& a : command) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    const auto end = std::chrono::steady_clock::now();
    Run r;
    r.wallMs = std::chrono::duration<double, std::milli>(end - start).count();
    r.maxRssKiB = static_cast<double>(usage.ru_maxrss);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return r;
}

// Runs a command as runOnce does, and stops the benchmark if it fails.
Run runChecked(const Command& command, const std::string& dir,
               const std::vector<std::pair<std::string, std::string>>& env) {
    const Run r = runOnce(command, dir, env);
    if (r.status != 0) fail("exit status " + std::to_string(r.status) + " from " + command[0]);
    return r;
}

// `rounds` rounds of every step, each round starting one step further on, so that every
// step comes after each other step equally often.
void rotate(int rounds, const std::vector<std::function<void()>>& steps) {
    for (int i = 0; i < rounds; ++i)
        for (std::size_t k = 0; k < steps.size(); ++k) steps[(i + k) % steps.size()]();
}

std::vector<double> wall(const std::vector<Run>& runs) {
    std::vector<double> v;
    for (const Run& r : runs) v.push_back(r.wallMs);
    return v;
}
std::vector<double> rss(const std::vector<Run>& runs) {
    std::vector<double> v;
    for (const Run& r : runs) v.push_back(r.maxRssKiB);
    return v;
}

// One step of the disk work a run asked for, in order (bench_syscalls's trace).
struct Step {
    char kind;  // 'w' write, 't' cut or extend, 'f' flush
    long long size = 0, offset = 0;
};

struct Counts {
    unsigned long writes = 0, flushes = 0;
    // Flushes that follow a growth of their file.
    unsigned long growing = 0;
    // What each flush took, and the disk work in the order it was asked.
    std::vector<double> flushMs;
    std::vector<Step> steps;
};

Counts counted(const Options& o, const Command& command, const std::string& dir) {
    const std::string file = o.work + "/counts.txt", trace = o.work + "/trace.txt";
    fs::remove(file);
    fs::remove(trace);
    const Run r = runOnce(command, dir,
                          {{"LD_PRELOAD", o.bin + "/libbench_syscalls.so"},
                           {"BENCH_COUNTS", file},
                           {"BENCH_TRACE", trace}});
    if (r.status != 0) fail("exit status " + std::to_string(r.status) + " from " + command[0]);
    Counts c;
    std::ifstream in(file);
    std::string w, f, g;
    if (!(in >> w >> c.writes >> f >> c.flushes >> g >> c.growing))
        fail("no counts from " + command[0]);
    std::ifstream steps(trace);
    Step s;
    while (steps >> s.kind) {
        if (s.kind == 'w' ? !(steps >> s.size >> s.offset) : !(steps >> s.size))
            fail("a bad line in " + trace);
        if (s.kind == 'f') c.flushMs.push_back(static_cast<double>(s.size) / 1e6);
        c.steps.push_back(s);
    }
    if (c.flushMs.size() != c.flushes) fail("the trace of " + command[0] + " is incomplete");
    return c;
}

// The same disk work without the program around it: a new file at `path`, the run's writes,
// extensions and flushes in its order, then closed and removed. The wall time in ms.
double replayMs(const std::vector<Step>& steps, const std::string& path) {
    static const std::vector<char> bytes(1 << 20, 0x5A);
    fs::remove(path);
    const auto start = std::chrono::steady_clock::now();
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) fail("cannot create " + path);
    for (const Step& s : steps) {
        bool done = true;
        if (s.kind == 'w')
            done = s.size <= static_cast<long long>(bytes.size()) &&
                   pwrite(fd, bytes.data(), static_cast<size_t>(s.size), s.offset) == s.size;
        else if (s.kind == 't')
            done = ftruncate(fd, s.size) == 0;
        else
            done = fdatasync(fd) == 0;
        if (!done) fail("cannot replay the disk work in " + path);
    }
    close(fd);
    const auto end = std::chrono::steady_clock::now();
    fs::remove(path);
    return std::chrono::duration<double, std::milli>(end - start).count();
}

// The median cost of one flush of a small write on the bag's disk: a write over bytes the
// file holds, or (`grow`) a write that makes the file longer, whose flush commits the file's
// new size too.
std::vector<double> flushSamplesMs(const Options& o, int samples, bool grow) {
    const std::string path = o.work + "/flush-probe";
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) fail("cannot create " + path);
    unsigned char block[244] = {1};
    std::vector<double> t;
    for (int i = 0; i < samples; ++i) {
        block[0] = static_cast<unsigned char>(i);
        const auto start = std::chrono::steady_clock::now();
        const off_t at = grow ? static_cast<off_t>(8 + i) * sizeof block : (i % 8) * sizeof block;
        if (pwrite(fd, block, sizeof block, at) != sizeof block || fdatasync(fd) != 0)
            fail("cannot write " + path);
        t.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count());
    }
    close(fd);
    fs::remove(path);
    return t;
}

double flushCostMs(const Options& o, int samples, bool grow) {
    return median(flushSamplesMs(o, samples, grow));
}

struct Row {
    std::string work, ours, reference, ratio, goal;
    bool met;
};

std::string fmt(const char* f, double x) {
    char b[64];
    std::snprintf(b, sizeof b, f, x);
    return b;
}
std::string ms(double x) {
    return fmt(x < 10 ? "%.2f ms" : "%.1f ms", x);
}
std::string mib(double kib) {
    return fmt("%.1f MiB", kib / 1024);
}
// A median with its 25th and 75th percentiles.
std::string msSpread(const std::vector<double>& v) {
    return ms(median(v)) + " (p25–p75 " + ms(quantile(v, 0.25)) + "–" + ms(quantile(v, 0.75)) + ")";
}
std::string mibSpread(const std::vector<double>& kib) {
    return mib(median(kib)) + " (p25–p75 " + mib(quantile(kib, 0.25)) + "–" +
           mib(quantile(kib, 0.75)) + ")";
}

// Every repetition of one benchmark of bench_inprocess's JSON, by its name (in the unit of
// the benchmark, ms).
std::vector<double> inProcessRuns(const nlohmann::json& doc, const std::string& name) {
    std::vector<double> v;
    for (const auto& b : doc["benchmarks"]) {
        const std::string run = b.value("run_name", b.value("name", ""));
        if (run == name && b.value("run_type", "") == "iteration")
            v.push_back(b["real_time"].get<double>());
    }
    return v;
}

// A machine file of the physical slot table alone, with `slots` PCI slots. Entries are 15
// bytes apart (they overlap by 4 bytes: the high byte of each width is the next entry's
// first byte, 0), so that 4,096 of them fit in the table's 16-bit length.
std::string slotMachine(const Options& o, unsigned slots) {
    const unsigned stride = 15;
    std::vector<unsigned char> block(10 + stride * (slots - 1) + 19, 0);
    block[2] = slots & 0xFF;
    block[3] = slots >> 8;
    block[4] = stride;
    block[6] = 10;
    for (unsigned i = 0; i < slots; ++i) {
        unsigned char* e = block.data() + 10 + stride * i;
        e[2] = 0x10;                           // a PCI slot
        const unsigned mask = 1u << (i % 32);  // its device
        for (int k = 0; k < 4; ++k) e[8 + k] = (mask >> (8 * k)) & 0xFF;
        e[12] = 5;  // width
    }
    std::string hex;
    for (unsigned char c : block) {
        char pair[4];
        std::snprintf(pair, sizeof pair, "%02X ", static_cast<unsigned>(c));
        hex += pair;
    }
    hex.pop_back();
    const std::string path = o.work + "/slots-" + std::to_string(slots) + ".json";
    std::ofstream out(path);
    out << R"({"systemInformation": {"physicalSlots": {"raw": ")" << hex
        << R"("}, "systemConfiguration": {"slotCount": )" << std::min(slots, 65535u) << "}}}\n";
    if (!out) fail("cannot write " + path);
    return path;
}

// A machine file of `count` PCI functions, 8 to a device and 256 to a bus from bus 0 on.
std::string functionMachine(const Options& o, unsigned count) {
    const std::string path = o.work + "/functions-" + std::to_string(count) + ".json";
    std::ofstream out(path);
    out << R"({"hardwareAccess": {"pci": {"functions": [)";
    for (unsigned i = 0; i < count; ++i)
        out << (i ? ",\n" : "\n") << R"({"bus": )" << i / 256 << R"(, "device": )" << (i / 8) % 32
            << R"(, "function": )" << i % 8 << R"(, "vendorId": "0x8086", "deviceId": )"
            << 0x1000 + i % 0x8000 << R"(, "baseClass": 2})";
    out << "\n]}}}\n";
    if (!out) fail("cannot write " + path);
    return path;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) fail(a + " needs a value");
            return argv[++i];
        };
        if (a == "--bin")
            o.bin = value();
        else if (a == "--work")
            o.work = value();
        else if (a == "--examples")
            o.examples = value();
        else if (a == "--inprocess")
            o.inprocess = value();
        else if (a == "--short")
            o.quick = true;
        else
            fail("unknown argument " + a);
    }
    if (o.bin.empty() || o.work.empty() || o.examples.empty())
        fail("--bin, --work and --examples are needed");
    // A child's peak memory counts the pages it shared with this program until its exec: so
    // large buffers (the bags written here) go back to the system when freed, and this program
    // stays smaller than what it measures.
    mallopt(M_MMAP_THRESHOLD, 64 * 1024);
    fs::create_directories(o.work);
    const int rounds = o.quick ? 1 : 21;
    const std::string host = o.bin + "/dovozir-host";
    // A registry file that names no folder: the bag is in the host's current directory.
    const std::vector<std::pair<std::string, std::string>> env = {
        {"DOVOZIR_REGISTRY", o.work + "/no-registry.reg"}};
    setenv("DOVOZIR_REGISTRY", (o.work + "/no-registry.reg").c_str(), 1);
    unsetenv("KOV_MACHINE");
    std::vector<Row> rows;

    const int probeSamples = o.quick ? 5 : 41;
    const double flushMs = flushCostMs(o, probeSamples, false);
    const double growFlushMs = flushCostMs(o, probeSamples, true);
    std::fprintf(stderr, "one flush on %s: %.2f ms, after a growth %.2f ms (medians)\n",
                 o.work.c_str(), flushMs, growFlushMs);
    // A run's flushes priced at the median of the flushes it made itself, and beside it at
    // the price of the flush probe run within the same rotation (`probe`): the ratio of
    // `took` to that, with the probe's ratio in brackets.
    const auto ownPrice = [&](unsigned long flushes, const std::vector<double>& own, double rest,
                              double took, double probe, std::string& reference,
                              std::string& ratio) {
        const double price = median(own);
        const double expected = flushes * price + rest;
        reference = std::to_string(flushes) + " × " + ms(price) + " (the median of its " +
                    std::to_string(own.size()) + " flushes)" +
                    (rest > 0 ? " + " + ms(rest) : std::string()) + " = " + ms(expected);
        ratio = fmt("%.2f×", took / expected) +
                fmt(" (%.2f× at the probe's flush", took / (flushes * probe + rest)) + ", " +
                ms(probe) + ")";
        return took / expected;
    };
    // One round's flush probe: a few small overwrites, each flushed.
    const auto probeStep = [&](std::vector<double>& into) {
        return [&o, &into] {
            const std::vector<double> t = flushSamplesMs(o, 3, false);
            into.insert(into.end(), t.begin(), t.end());
        };
    };
    const auto inventoryIn = [&](const std::string& data, const std::string& machine) {
        fs::create_directories(data);
        for (const char* f : {"adapter.dat", "eisacfg.dat"})
            if (fs::exists(o.examples + "/" + f) && !fs::exists(data + "/" + f))
                fs::copy_file(o.examples + "/" + f, data + "/" + f);
        Command inventory = {host, "--data-dir", data};
        if (!machine.empty()) {
            inventory.push_back("--machine");
            inventory.push_back(machine);
        }
        return inventory;
    };

    // a, c: the in-process loops.
    if (!o.inprocess.empty()) {
        std::ifstream in(o.inprocess);
        const auto doc = nlohmann::json::parse(in, nullptr, false);
        if (doc.is_discarded()) fail("cannot read " + o.inprocess);
        const auto update = inProcessRuns(doc, "PciInfoUpdate");
        const auto limit = inProcessRuns(doc, "PciHeaderReads");
        if (!update.empty() && !limit.empty() && median(limit) > 0) {
            const double r = median(update) / median(limit);
            rows.push_back({"a. `PCIInfo` Update, in process", msSpread(update),
                            "reading the 64-byte headers: " + msSpread(limit), fmt("%.2f×", r),
                            "≤ 1.2×", r <= 1.2});
        }
        for (const char* fill : {"FillGroup36", "FirstFillGroup36"}) {
            const std::string f = fill;
            const auto empty = inProcessRuns(doc, f + "/0");
            for (const char* n : {"1000", "10000"}) {
                const auto v = inProcessRuns(doc, f + "/" + n);
                if (v.empty() || empty.empty() || median(empty) <= 0) continue;
                const bool goal = std::string(n) == "10000";
                const double r = median(v) / median(empty);
                rows.push_back({std::string("c. `FillDMIInfo` group 36, ") + n +
                                    " other records, " +
                                    (f == "FillGroup36" ? "rows unchanged (no write), warm"
                                                        : "rows written (first fill), warm"),
                                msSpread(v), "empty bag: " + msSpread(empty), fmt("%.2f×", r),
                                goal ? "≤ 1.5×" : "—", !goal || r <= 1.5});
            }
        }
    }

    // b, e: the whole inventory against lspci -x, on this machine and the example machines;
    // the live inventory also against the floor program.
    std::vector<std::string> machines = {""};
    for (const char* m : {"pci-workstation", "eisa-server", "option-select-machine"})
        machines.push_back(o.examples + "/machines/" + m + ".json");
    if (o.quick) machines.resize(2);
    const Command lspci = {"lspci", "-x"};
    const Command floorProgram = {o.bin + "/bench_floor"};
    for (const std::string& machine : machines) {
        const bool live = machine.empty();
        const std::string name = live ? "this machine" : fs::path(machine).stem().string();
        // Two data folders: one that never keeps its bag (first inventories), one whose bag
        // stays as the inventory leaves it (steady state).
        const std::string dir = o.work + "/" + (live ? "live" : fs::path(machine).stem().string());
        const std::string firstDir = dir + "/first", steadyDir = dir + "/steady";
        fs::remove_all(dir);
        const Command inventory = inventoryIn(firstDir, machine);
        const Command settled = inventoryIn(steadyDir, machine);
        const std::string bag = firstDir + "/KOVRDMI.BAG";
        const Counts firstCounts = counted(o, inventory, firstDir);
        fs::remove(bag);
        // Until the steady bag is as the inventory leaves it (each open compacts the last
        // fill's entries into place).
        for (int i = 0; i < 4; ++i) runChecked(settled, steadyDir, env);
        const Counts steadyCounts = counted(o, settled, steadyDir);

        // Every measurement of the machine in one rotation: a first inventory, lspci -x, a
        // steady-state inventory, a first inventory counted for what its flushes take, the
        // first inventory's disk work replayed without the program, the flush probe and (live)
        // the floor program.
        std::fprintf(stderr, "%s: first and steady-state inventories\n", name.c_str());
        std::vector<Run> firsts, steadies, lspcis, floors;
        std::vector<double> ownFlushes, replays, probe;
        std::vector<std::function<void()>> steps = {
            [&] {
                firsts.push_back(runChecked(inventory, firstDir, env));
                fs::remove(bag);
            },
            [&] { lspcis.push_back(runChecked(lspci, dir, env)); },
            [&] { steadies.push_back(runChecked(settled, steadyDir, env)); },
            [&] {
                const Counts c = counted(o, inventory, firstDir);
                ownFlushes.insert(ownFlushes.end(), c.flushMs.begin(), c.flushMs.end());
                fs::remove(bag);
            },
            [&] { replays.push_back(replayMs(firstCounts.steps, dir + "/replay")); },
            probeStep(probe)};
        if (live) steps.push_back([&] { floors.push_back(runChecked(floorProgram, dir, env)); });
        rotate(rounds, steps);

        const double firstMs = median(wall(firsts)), steadyMs = median(wall(steadies));
        const double lspciMs = median(wall(lspcis));
        std::string reference, ratio;
        const double r = ownPrice(firstCounts.flushes, ownFlushes, steadyMs, firstMs, median(probe),
                                  reference, ratio);
        rows.push_back({"b. first inventory, " + name + " (no bag)",
                        msSpread(wall(firsts)) + ", " + std::to_string(firstCounts.writes) +
                            " writes, " + std::to_string(firstCounts.flushes) + " flushes",
                        reference, ratio, "≤ 1.2×", r <= 1.2});
        const double replayed = median(replays) + steadyMs;
        rows.push_back({"b. first inventory, " + name + ", against its disk work replayed",
                        ms(firstMs) + ", " + std::to_string(firstCounts.growing) + " of " +
                            std::to_string(firstCounts.flushes) + " flushes after a growth",
                        "the same writes, extensions and flushes alone: " + msSpread(replays) +
                            " + " + ms(steadyMs) + " = " + ms(replayed),
                        fmt("%.2f×", firstMs / replayed), "—", true});
        const double lspciGoal = live ? 0.5 : 1.0;
        rows.push_back({"b. steady-state inventory, " + name,
                        msSpread(wall(steadies)) + ", " + std::to_string(steadyCounts.writes) +
                            " writes, " + std::to_string(steadyCounts.flushes) + " flushes",
                        "lspci -x " + msSpread(wall(lspcis)), fmt("%.2f×", steadyMs / lspciMs),
                        fmt("≤ %.1f×", lspciGoal) + ", 0 writes, 0 flushes",
                        steadyMs / lspciMs <= lspciGoal && steadyCounts.writes == 0 &&
                            steadyCounts.flushes == 0});
        if (live) {
            const double floorMs = median(wall(floors));
            rows.push_back(
                {"b. steady-state inventory, this machine, against the floor program", ms(steadyMs),
                 "its configuration reads alone (bench_floor): " + msSpread(wall(floors)),
                 fmt("%.2f×", steadyMs / floorMs), "≤ 1.5×", steadyMs / floorMs <= 1.5});
        }
        const double ourRss = median(rss(steadies)), theirRss = median(rss(lspcis));
        rows.push_back({"e. peak memory of the inventory, " + name, mibSpread(rss(steadies)),
                        "lspci -x " + mibSpread(rss(lspcis)),
                        fmt("%+.1f MiB", (ourRss - theirRss) / 1024), "≤ +2 MiB",
                        ourRss - theirRss <= 2048});
    }

    // f: the live inventory in a bag that also holds other programs' records (rows of group
    // 99, written in one piece and checked by `dovozir-host bag check`): steady state, and a
    // first inventory, each a fresh process, against the same with no other records.
    {
        std::vector<std::uint32_t> others = {0, 1000, 10000, 100000};
        if (o.quick) others = {0, 1000};
        struct Size {
            std::uint32_t others;
            std::string steadyDir, firstDir;
            Command steady, first;
            std::vector<Run> steadies, firsts;
        };
        std::vector<Size> sizes;
        for (std::uint32_t n : others) {
            Size z;
            z.others = n;
            const std::string dir = o.work + "/shared-" + std::to_string(n);
            fs::remove_all(dir);
            z.steadyDir = dir + "/steady";
            z.firstDir = dir + "/first";
            z.steady = inventoryIn(z.steadyDir, "");
            z.first = inventoryIn(z.firstDir, "");
            const std::string bag = z.steadyDir + "/KOVRDMI.BAG";
            if (!bench::writeBagWithRows(bag, n)) fail("cannot write " + bag);
            for (int i = 0; i < 4; ++i) runChecked(z.steady, z.steadyDir, env);
            runChecked({host, "bag", "check", bag}, z.steadyDir, env);
            sizes.push_back(std::move(z));
        }
        std::fprintf(stderr, "a bag shared with 0 to %u other records\n", others.back());
        malloc_trim(0);
        std::vector<std::function<void()>> steps;
        for (Size& z : sizes) {
            steps.push_back([&] { z.steadies.push_back(runChecked(z.steady, z.steadyDir, env)); });
            steps.push_back([&] {
                // The bag of the other records alone, on the disk before the run.
                const std::string bag = z.firstDir + "/KOVRDMI.BAG";
                if (!bench::writeBagWithRows(bag, z.others)) fail("cannot write " + bag);
                z.firsts.push_back(runChecked(z.first, z.firstDir, env));
            });
        }
        rotate(rounds, steps);
        const Size& none = sizes.front();
        const double noneSteady = median(wall(none.steadies));
        const double noneFirst = median(wall(none.firsts));
        const double noneRss = median(rss(none.steadies));
        for (const Size& z : sizes) {
            if (z.others == 0) continue;
            const std::string n = std::to_string(z.others);
            const double r = median(wall(z.steadies)) / noneSteady;
            const double goal = z.others == 10000 ? 1.1 : z.others == 100000 ? 1.5 : 0;
            rows.push_back({"f. steady-state inventory, this machine, " + n + " other records",
                            msSpread(wall(z.steadies)), "no other records: " + ms(noneSteady),
                            fmt("%.2f×", r), goal ? fmt("≤ %.1f×", goal) : "—",
                            !goal || r <= goal});
            const double extra = median(rss(z.steadies)) - noneRss;
            rows.push_back({"f. peak memory of the steady-state inventory, " + n + " other records",
                            mibSpread(rss(z.steadies)), "no other records: " + mib(noneRss),
                            fmt("%+.1f MiB", extra / 1024), z.others == 10000 ? "≤ +1 MiB" : "—",
                            z.others != 10000 || extra <= 1024});
            rows.push_back(
                {"f. first inventory (a fresh process), this machine, " + n + " other records",
                 msSpread(wall(z.firsts)), "no other records: " + ms(noneFirst),
                 fmt("%.2f×", median(wall(z.firsts)) / noneFirst), "—", true});
        }
    }

    // d: group-19 fills of the physical slot table, first (no bag) and steady (the bag as
    // the last fill left it), alternating.
    std::vector<unsigned> slotCounts = {64, 512, 3448};
    if (o.quick) slotCounts = {64};
    std::map<unsigned, double> steadyBySlots;
    for (unsigned slots : slotCounts) {
        const std::string machine = slotMachine(o, slots);
        const std::string dir = o.work + "/slots-" + std::to_string(slots);
        fs::remove_all(dir);
        const std::string firstDir = dir + "/first", steadyDir = dir + "/steady";
        fs::create_directories(firstDir);
        fs::create_directories(steadyDir);
        const std::string bag = firstDir + "/KOVRDMI.BAG";
        const Command first = {host, "--data-dir", firstDir, "--machine", machine, "--group", "19"};
        const Command steady = {host,    "--data-dir", steadyDir, "--machine",
                                machine, "--group",    "19"};
        const Counts c = counted(o, first, firstDir);
        fs::remove(bag);
        // Every slot is a row of its own: a fill that wrote fewer did not read the table.
        if (c.flushes < slots) fail("the group-19 fill of " + machine + " wrote too little");
        for (int i = 0; i < 5; ++i) runChecked(steady, steadyDir, env);
        const Counts steadyCounts = counted(o, steady, steadyDir);
        const int runs = o.quick ? 1 : 11;
        std::fprintf(stderr, "group 19 with %u slots: %d runs\n", slots, runs);
        std::vector<Run> firsts, steadies;
        std::vector<double> replays, probe;
        rotate(runs, {[&] {
                          firsts.push_back(runChecked(first, firstDir, env));
                          fs::remove(bag);
                      },
                      [&] { steadies.push_back(runChecked(steady, steadyDir, env)); },
                      [&] { replays.push_back(replayMs(c.steps, dir + "/replay.bag")); },
                      probeStep(probe)});
        const double firstMs = median(wall(firsts));
        std::string reference, ratio;
        const double r =
            ownPrice(c.flushes, c.flushMs, 0, firstMs, median(probe), reference, ratio);
        const std::string what = "d. group-19 fill, " + std::to_string(slots) + " slots";
        rows.push_back({what + ", first (no bag)",
                        msSpread(wall(firsts)) + ", " + std::to_string(c.flushes) + " flushes",
                        reference, ratio, "≤ 2×", r <= 2});
        rows.push_back({what + ", first, against its disk work replayed",
                        ms(firstMs) + ", " + std::to_string(c.growing) + " of " +
                            std::to_string(c.flushes) + " flushes after a growth",
                        "the same writes, extensions and flushes alone: " + msSpread(replays),
                        fmt("%.2f×", firstMs / median(replays)), "—", true});
        steadyBySlots[slots] = median(wall(steadies));
        rows.push_back({what + ", steady (its rows in the bag)",
                        msSpread(wall(steadies)) + ", " + std::to_string(steadyCounts.writes) +
                            " writes, " + std::to_string(steadyCounts.flushes) + " flushes",
                        fmt("%.3f ms a slot", steadyBySlots[slots] / slots), "—",
                        "0 writes, 0 flushes",
                        steadyCounts.writes == 0 && steadyCounts.flushes == 0});
    }
    if (steadyBySlots.count(64) && steadyBySlots.count(512) && steadyBySlots.count(3448)) {
        // The straight line through the 64- and 512-slot runs, at 3,448 slots.
        const double t64 = steadyBySlots[64], t512 = steadyBySlots[512];
        const double line = t64 + (t512 - t64) * (3448.0 - 64) / (512.0 - 64);
        const double r = steadyBySlots[3448] / line;
        rows.push_back(
            {"d. group-19 fill, 3448 slots, steady, against the line through 64 and "
             "512 slots",
             ms(steadyBySlots[3448]),
             ms(t64) + " + (" + ms(t512) + " − " + ms(t64) + ") × 3384 / 448 = " + ms(line),
             fmt("%.2f×", r), "≤ 1.2×", r <= 1.2});
    }

    // g: a machine file of 65,280 functions (255 full buses), steady state, against one parse
    // of the file plus the steady run of a 64-function machine file.
    {
        const unsigned large = o.quick ? 2048 : 65280;
        const std::string largeFile = functionMachine(o, large);
        const std::string smallFile = functionMachine(o, 64);
        const std::string largeDir = o.work + "/functions-large",
                          smallDir = o.work + "/functions-64";
        fs::remove_all(largeDir);
        fs::remove_all(smallDir);
        const Command largeRun = inventoryIn(largeDir, largeFile);
        const Command smallRun = inventoryIn(smallDir, smallFile);
        const Command parse = {o.bin + "/bench_machineparse", largeFile};
        for (int i = 0; i < 4; ++i) {
            runChecked(largeRun, largeDir, env);
            runChecked(smallRun, smallDir, env);
        }
        std::fprintf(stderr, "a machine file of %u functions\n", large);
        std::vector<Run> larges, smalls, parses;
        rotate(o.quick ? 1 : 11, {[&] { larges.push_back(runChecked(largeRun, largeDir, env)); },
                                  [&] { smalls.push_back(runChecked(smallRun, smallDir, env)); },
                                  [&] { parses.push_back(runChecked(parse, "", env)); }});
        const double expected = median(wall(parses)) + median(wall(smalls));
        const double r = median(wall(larges)) / expected;
        rows.push_back({"g. steady-state inventory of a machine file of " + std::to_string(large) +
                            " functions",
                        msSpread(wall(larges)),
                        "one parse of it (bench_machineparse) " + msSpread(wall(parses)) +
                            " + the 64-function machine " + msSpread(wall(smalls)) + " = " +
                            ms(expected),
                        fmt("%.2f×", r), "≤ 1.2×", r <= 1.2});
    }

    std::stable_sort(rows.begin(), rows.end(), [](const Row& x, const Row& y) {
        return x.work.substr(0, 2) < y.work.substr(0, 2);
    });
    std::printf(
        "One flush on the bag's disk: %.2f ms; after a write that makes the file longer: "
        "%.2f ms (medians of %d, before the rotations; each rotation probes again).%s\n\n",
        flushMs, growFlushMs, probeSamples,
        o.quick ? " Short mode: one run of each; the figures mean nothing." : "");
    std::printf("| Work | dovozir | reference | ratio | goal | met |\n");
    std::printf("|---|---|---|---|---|---|\n");
    for (const Row& r : rows)
        std::printf("| %s | %s | %s | %s | %s | %s |\n", r.work.c_str(), r.ours.c_str(),
                    r.reference.c_str(), r.ratio.c_str(), r.goal.c_str(), r.met ? "yes" : "no");
    return 0;
}
