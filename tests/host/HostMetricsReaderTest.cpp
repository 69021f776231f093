// A collector that reads the metrics file while the host replaces it, as windows_exporter's
// textfile collector does on Windows: it opens the file with read and write sharing but not
// delete sharing (Go's os.Open), which makes a replacing rename fail while the file is open.
// Every read must be a whole file, the old or the new, and every run must still succeed.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#if defined(_WIN32)
#include <windows.h>
#else
#include <fstream>
#endif

#include "tests/host/HostProcess.h"
#include "tests/support/TestEnvironment.h"

using testsupport::joinPath;
using testsupport::ScratchDir;

namespace {

std::string machine(const std::string& name) {
    return testsupport::exampleMachinePath(name);
}

// The file's bytes, read the way the collector reads them, holding it open for `hold` after
// the read; nullopt when it cannot be opened.
std::optional<std::string> readAsCollector(const std::string& path,
                                           std::chrono::milliseconds hold) {
#if defined(_WIN32)
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return std::nullopt;
    std::string text;
    char buffer[4096];
    DWORD n = 0;
    while (ReadFile(h, buffer, sizeof buffer, &n, nullptr) && n > 0) text.append(buffer, n);
    Sleep(static_cast<DWORD>(hold.count()));
    CloseHandle(h);
    return text;
#else
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    std::this_thread::sleep_for(hold);
    return text.str();
#endif
}

struct Exposition {
    std::set<std::string> families;  // of the # TYPE lines
    std::string runTimestamp;        // dovozir_inventory_last_run_timestamp_seconds
};

// The families of a whole exposition text; nullopt for a part of one: a file that does not end
// in a line feed, a line that is neither a comment nor "name[{labels}] value", a sample of a
// family whose # TYPE line is missing, or no run timestamp (the run metrics come first, so a
// file cut short still holds them: the families must match the first whole file's too).
std::optional<Exposition> wholeExposition(const std::string& text) {
    if (text.empty() || text.back() != '\n') return std::nullopt;
    Exposition e;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("# HELP ", 0) == 0) continue;
        if (line.rfind("# TYPE ", 0) == 0) {
            std::istringstream words(line.substr(7));
            std::string name, type;
            if (!(words >> name >> type) || type != "gauge") return std::nullopt;
            e.families.insert(name);
            continue;
        }
        const std::size_t end = line.find_first_of("{ ");
        if (end == std::string::npos || end == 0) return std::nullopt;
        const std::string name = line.substr(0, end);
        if (!e.families.count(name)) return std::nullopt;
        const std::size_t space = line.rfind(' ');
        if (space == std::string::npos || space + 1 >= line.size()) return std::nullopt;
        const std::string value = line.substr(space + 1);
        std::size_t used = 0;
        try {
            std::stod(value, &used);
        } catch (const std::exception&) {
            return std::nullopt;
        }
        if (used != value.size()) return std::nullopt;
        if (name == "dovozir_inventory_last_run_timestamp_seconds") e.runTimestamp = value;
    }
    if (e.runTimestamp.empty()) return std::nullopt;
    return e;
}

}  // namespace

TEST(HostMetricsReader, ACollectorHoldingTheFileSeesOnlyWholeFiles) {
    ScratchDir dir;
#if !defined(_WIN32)
    testsupport::ScopedEnv registry{"DOVOZIR_REGISTRY", dir.file("registry.reg")};
#endif
    const std::string file = dir.file("dovozir.prom");
    const std::vector<std::string> args = {"--data-dir",   dir.path(),
                                           "--machine",    machine("option-select-machine.json"),
                                           "--prometheus", file};
    auto first = hosttest::runHost(args, dir.path());
    ASSERT_EQ(first.exitCode, 0) << first.err;
    const auto shape = wholeExposition(testsupport::readFile(file));
    ASSERT_TRUE(shape) << testsupport::readFile(file);

    std::atomic<bool> stop{false};
    std::atomic<int> reads{0};
    std::vector<std::string> parts;
    std::set<std::string> timestamps;
    std::thread collector([&] {
        while (!stop) {
            // Held open three quarters of the time, so that most renames meet an open file
            // (a replace that does not wait fails a run of the six almost surely), with
            // pauses between reads as a scraped collector has.
            auto text = readAsCollector(file, std::chrono::milliseconds(30));
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (!text) continue;
            ++reads;
            auto e = wholeExposition(*text);
            if (!e) {
                parts.push_back(*text);
                continue;
            }
            // The changes since the last inventory come and go between runs; the rest stays.
            std::set<std::string> stable;
            for (const auto& f : e->families)
                if (f.rfind("dovozir_inventory_", 0) != 0) stable.insert(f);
            std::set<std::string> expected;
            for (const auto& f : shape->families)
                if (f.rfind("dovozir_inventory_", 0) != 0) expected.insert(f);
            if (stable != expected) parts.push_back(*text);
            timestamps.insert(e->runTimestamp);
        }
    });
    // At least six runs, and as many more as it takes the collector to read eight times (a
    // native run is far shorter than one read).
    std::vector<std::string> failures;
    for (int i = 0; i < 200 && (i < 6 || reads < 8); ++i) {
        auto r = hosttest::runHost(args, dir.path());
        if (r.exitCode != 0) failures.push_back(r.err);
    }
    stop = true;
    collector.join();
    EXPECT_TRUE(failures.empty()) << failures.front();
    EXPECT_GE(reads, 8);
    EXPECT_TRUE(parts.empty()) << "a read held part of a file:\n" << parts.front();
    EXPECT_GE(timestamps.size(), 2u) << "the reads overlapped the runs";
}
