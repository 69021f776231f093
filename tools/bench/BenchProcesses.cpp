// Whole processes of the benchmark, and the table of every figure with its goal.
//
//   bench_processes --bin DIR --work DIR --examples DIR --inprocess FILE [--short]
//
// DIR of --bin holds dovozir-host, the library, its providers and bench_syscalls's module;
// --work is a folder on the disk the bag is to be measured on; --examples holds adapter.dat,
// eisacfg.dat and machines/*.json; --inprocess is bench_inprocess's JSON output. Each pair
// of commands runs alternately, one run of each side after the other (the order swapped
// every round), and the medians are compared. Writes and flushes are counted in runs of
// their own, with bench_syscalls preloaded. --short runs every measurement once, on fewer
// machines, and checks that it works: it asserts nothing about times.
#include <fcntl.h>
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
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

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

struct Pair {
    std::vector<Run> a, b;
};

// `rounds` runs of each, alternating; `beforeA` runs before every run of a.
template <typename Before>
Pair alternate(const Command& a, const Command& b, const std::string& dir, int rounds,
               Before beforeA, const std::vector<std::pair<std::string, std::string>>& env) {
    Pair p;
    for (int i = 0; i < rounds; ++i) {
        auto runA = [&] {
            beforeA();
            p.a.push_back(runOnce(a, dir, env));
            if (p.a.back().status != 0)
                fail("exit status " + std::to_string(p.a.back().status) + " from " + a[0]);
        };
        auto runB = [&] {
            p.b.push_back(runOnce(b, dir, env));
            if (p.b.back().status != 0)
                fail("exit status " + std::to_string(p.b.back().status) + " from " + b[0]);
        };
        if (i % 2 == 0) {
            runA();
            runB();
        } else {
            runB();
            runA();
        }
    }
    return p;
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

struct Counts {
    unsigned long writes = 0, flushes = 0;
};

Counts counted(const Options& o, const Command& command, const std::string& dir) {
    const std::string file = o.work + "/counts.txt";
    fs::remove(file);
    const Run r = runOnce(
        command, dir, {{"LD_PRELOAD", o.bin + "/libbench_syscalls.so"}, {"BENCH_COUNTS", file}});
    if (r.status != 0) fail("exit status " + std::to_string(r.status) + " from " + command[0]);
    Counts c;
    std::ifstream in(file);
    std::string w, f;
    if (!(in >> w >> c.writes >> f >> c.flushes)) fail("no counts from " + command[0]);
    return c;
}

// The median cost of one flush of a small write on the bag's disk.
double flushCostMs(const Options& o, int samples) {
    const std::string path = o.work + "/flush-probe";
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) fail("cannot create " + path);
    unsigned char block[244] = {1};
    std::vector<double> t;
    for (int i = 0; i < samples; ++i) {
        block[0] = static_cast<unsigned char>(i);
        const auto start = std::chrono::steady_clock::now();
        if (pwrite(fd, block, sizeof block, (i % 8) * sizeof block) != sizeof block ||
            fdatasync(fd) != 0)
            fail("cannot write " + path);
        t.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count());
    }
    close(fd);
    fs::remove(path);
    return median(t);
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

// Medians of bench_inprocess's JSON, by benchmark name.
std::optional<double> inProcessMedian(const nlohmann::json& doc, const std::string& name) {
    for (const auto& b : doc["benchmarks"]) {
        const std::string run = b.value("run_name", b.value("name", ""));
        const std::string aggregate = b.value("aggregate_name", "");
        if (run != name) continue;
        // With repetitions the median aggregate, without them the one run.
        if (aggregate == "median" || (aggregate.empty() && b.value("run_type", "") == "iteration"))
            return b["real_time"].get<double>();  // in the unit of the benchmark (ms)
    }
    return std::nullopt;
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

std::optional<double> hyperfineMedianMs(const std::string& json) {
    std::ifstream in(json);
    const auto doc = nlohmann::json::parse(in, nullptr, false);
    if (doc.is_discarded() || !doc.contains("results") || doc["results"].empty())
        return std::nullopt;
    return doc["results"][0]["median"].get<double>() * 1000;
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
    fs::create_directories(o.work);
    const int rounds = o.quick ? 1 : 21;
    const std::string host = o.bin + "/dovozir-host";
    // A registry file that names no folder: the bag is in the host's current directory.
    const std::vector<std::pair<std::string, std::string>> env = {
        {"DOVOZIR_REGISTRY", o.work + "/no-registry.reg"}};
    setenv("DOVOZIR_REGISTRY", (o.work + "/no-registry.reg").c_str(), 1);
    unsetenv("KOV_MACHINE");
    std::vector<Row> rows;

    const double flushMs = flushCostMs(o, o.quick ? 5 : 41);
    std::fprintf(stderr, "one flush on %s: %.2f ms (median)\n", o.work.c_str(), flushMs);

    // a, c: the in-process loops.
    if (!o.inprocess.empty()) {
        std::ifstream in(o.inprocess);
        const auto doc = nlohmann::json::parse(in, nullptr, false);
        if (doc.is_discarded()) fail("cannot read " + o.inprocess);
        const auto update = inProcessMedian(doc, "PciInfoUpdate");
        const auto limit = inProcessMedian(doc, "PciHeaderReads");
        if (update && limit && *limit > 0)
            rows.push_back({"a. `PCIInfo` Update, in process", ms(*update),
                            "reading the 64-byte headers: " + ms(*limit),
                            fmt("%.2f×", *update / *limit), "≤ 1.2×", *update / *limit <= 1.2});
        for (const char* fill : {"FillGroup36", "FirstFillGroup36"}) {
            const std::string f = fill;
            const auto empty = inProcessMedian(doc, f + "/0");
            for (const char* n : {"1000", "10000"}) {
                const auto v = inProcessMedian(doc, f + "/" + n);
                if (!v || !empty || *empty <= 0) continue;
                const bool goal = std::string(n) == "10000";
                rows.push_back({std::string("c. `FillDMIInfo` group 36, ") + n +
                                    " other records, " +
                                    (f == "FillGroup36" ? "rows unchanged (no write)"
                                                        : "rows written (first fill)"),
                                ms(*v), "empty bag: " + ms(*empty), fmt("%.2f×", *v / *empty),
                                goal ? "≤ 1.5×" : "—", !goal || *v / *empty <= 1.5});
            }
        }
    }

    // b, e: the whole inventory against lspci -x, on this machine and the example machines.
    std::vector<std::string> machines = {""};
    for (const char* m : {"pci-workstation", "eisa-server", "option-select-machine"})
        machines.push_back(o.examples + "/machines/" + m + ".json");
    if (o.quick) machines.resize(2);
    const Command lspci = {"lspci", "-x"};
    for (const std::string& machine : machines) {
        const std::string name =
            machine.empty() ? "this machine" : fs::path(machine).stem().string();
        const std::string dir =
            o.work + "/" + (machine.empty() ? "live" : fs::path(machine).stem().string());
        fs::remove_all(dir);
        fs::create_directories(dir);
        for (const char* f : {"adapter.dat", "eisacfg.dat"})
            if (fs::exists(o.examples + "/" + f))
                fs::copy_file(o.examples + "/" + f, dir + "/" + f);
        Command inventory = {host, "--data-dir", dir};
        if (!machine.empty()) {
            inventory.push_back("--machine");
            inventory.push_back(machine);
        }
        const std::string bag = dir + "/KOVRDMI.BAG";
        std::fprintf(stderr, "%s: first inventories\n", name.c_str());
        const Pair first = alternate(
            inventory, lspci, dir, rounds, [&] { fs::remove(bag); }, env);
        fs::remove(bag);
        const Counts firstCounts = counted(o, inventory, dir);
        // Until the bag is as the inventory leaves it (each open compacts the last fill's
        // entries into place).
        for (int i = 0; i < 3; ++i) runOnce(inventory, dir, env);
        const Counts steadyCounts = counted(o, inventory, dir);
        std::fprintf(stderr, "%s: steady-state inventories\n", name.c_str());
        const Pair steady = alternate(
            inventory, lspci, dir, rounds, [] {}, env);

        const double firstMs = median(wall(first.a)), steadyMs = median(wall(steady.a));
        const double lspciMs = median(wall(steady.b));
        const double expected = firstCounts.flushes * flushMs + steadyMs;
        rows.push_back({"b. first inventory, " + name + " (no bag)",
                        ms(firstMs) + ", " + std::to_string(firstCounts.writes) + " writes, " +
                            std::to_string(firstCounts.flushes) + " flushes",
                        std::to_string(firstCounts.flushes) + " × " + ms(flushMs) + " + " +
                            ms(steadyMs) + " = " + ms(expected) + " (lspci -x " +
                            ms(median(wall(first.b))) + ")",
                        fmt("%.2f×", firstMs / expected), "≤ 1.2×", firstMs / expected <= 1.2});
        rows.push_back(
            {"b. steady-state inventory, " + name,
             ms(steadyMs) + ", " + std::to_string(steadyCounts.writes) + " writes, " +
                 std::to_string(steadyCounts.flushes) + " flushes",
             "lspci -x " + ms(lspciMs), fmt("%.2f×", steadyMs / lspciMs),
             "≤ 1.0×, 0 writes, 0 flushes",
             steadyMs / lspciMs <= 1.0 && steadyCounts.writes == 0 && steadyCounts.flushes == 0});
        const double ourRss = median(rss(steady.a)), theirRss = median(rss(steady.b));
        rows.push_back({"e. peak memory of the inventory, " + name, mib(ourRss),
                        "lspci -x " + mib(theirRss), fmt("%+.1f MiB", (ourRss - theirRss) / 1024),
                        "≤ +2 MiB", ourRss - theirRss <= 2048});
    }

    // d: group-19 fills from no bag, timed by hyperfine.
    std::vector<unsigned> sizes = {64, 512, 4096};
    if (o.quick) sizes = {64};
    for (unsigned slots : sizes) {
        const std::string machine = slotMachine(o, slots);
        const std::string dir = o.work + "/slots-" + std::to_string(slots);
        fs::remove_all(dir);
        fs::create_directories(dir);
        const std::string bag = dir + "/KOVRDMI.BAG";
        const Command fill = {host, "--data-dir", dir, "--machine", machine, "--group", "19"};
        fs::remove(bag);
        const Counts c = counted(o, fill, dir);
        // Every slot is a row of its own: a fill that wrote fewer did not read the table.
        if (c.flushes < slots) fail("the group-19 fill of " + machine + " wrote too little");
        const int runs = o.quick ? 1 : slots >= 4096 ? 3 : slots >= 512 ? 11 : 21;
        std::fprintf(stderr, "group 19 with %u slots: %d runs\n", slots, runs);
        std::string command;
        for (const std::string& a : fill) command += (command.empty() ? "" : " ") + a;
        const std::string json = o.work + "/hyperfine.json";
        const std::string call = "hyperfine -N --style basic --runs " + std::to_string(runs) +
                                 " --prepare 'rm -f " + bag + "' --export-json " + json + " '" +
                                 command + "' 1>&2";
        if (std::system(call.c_str()) != 0) fail("hyperfine failed: " + call);
        const auto t = hyperfineMedianMs(json);
        if (!t) fail("no result in " + json);
        const double expected = c.flushes * flushMs;
        rows.push_back({"d. group-19 fill, " + std::to_string(slots) + " slots (no bag)",
                        ms(*t) + ", " + std::to_string(c.flushes) + " flushes",
                        std::to_string(c.flushes) + " × " + ms(flushMs) + " = " + ms(expected),
                        fmt("%.2f×", *t / expected), "≤ 2×", *t / expected <= 2});
    }

    std::sort(rows.begin(), rows.end(),
              [](const Row& x, const Row& y) { return x.work.substr(0, 2) < y.work.substr(0, 2); });
    std::printf("One flush on the bag's disk: %.2f ms (median of %d).%s\n\n", flushMs,
                o.quick ? 5 : 41,
                o.quick ? " Short mode: one run of each; the figures mean nothing." : "");
    std::printf("| Work | dovozir | reference | ratio | goal | met |\n");
    std::printf("|---|---|---|---|---|---|\n");
    for (const Row& r : rows)
        std::printf("| %s | %s | %s | %s | %s | %s |\n", r.work.c_str(), r.ours.c_str(),
                    r.reference.c_str(), r.ratio.c_str(), r.goal.c_str(), r.met ? "yes" : "no");
    return 0;
}
