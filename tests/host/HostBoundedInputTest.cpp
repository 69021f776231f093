// Input without bound through the door a user opens: a machine file that never ends
// (/dev/zero) or is far too large. The host finishes, at once, without being ended by a
// signal, and the refusal is on standard error.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#if !defined(_WIN32)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "tests/host/HostProcess.h"
#include "tests/support/TestEnvironment.h"

namespace {

TEST(HostBoundedInput, AnEndlessOrHugeMachineFileIsRefusedWithoutAnAbort) {
    testsupport::ScratchDir dir;
#if !defined(_WIN32)
    testsupport::ScopedEnv registry{"DOVOZIR_REGISTRY", dir.file("registry.reg")};
#endif
    const std::string huge = dir.file("huge.json");
    testsupport::writeFile(huge, "{}");
    std::filesystem::resize_file(huge, 100u * 1000u * 1000u);
    std::vector<std::string> machines = {huge};
#if !defined(_WIN32)
    machines.push_back("/dev/zero");
#endif
    for (const std::string& m : machines) {
        SCOPED_TRACE(m);
        const auto begin = std::chrono::steady_clock::now();
        hosttest::HostResult r =
            hosttest::runHost({"--machine", m, "--data-dir", dir.path()}, dir.path());
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now() - begin)
                            .count();
        // -1: ended by a signal (an abort, say); 99: the message library was lost.
        EXPECT_NE(r.exitCode, -1) << r.err;
        EXPECT_NE(r.exitCode, 99) << r.err;
        // Refused before the library loads: a non-zero status and the file named.
        EXPECT_EQ(r.exitCode, 1) << r.err;
        EXPECT_NE(r.err.find("machine file " + m), std::string::npos) << r.err;
        if (m == huge) {
            EXPECT_NE(r.err.find("16 MiB"), std::string::npos) << r.err;
        }
        std::printf("%s: the host finished with status %d in %lld ms\n", m.c_str(), r.exitCode,
                    static_cast<long long>(ms));
        EXPECT_LT(ms, 20000);
    }
}

#if !defined(_WIN32)

// Under AddressSanitizer the resident size is mostly shadow memory and the quarantine of freed
// blocks, not the host's data; the bound is one of the builds that ship.
#if defined(__SANITIZE_ADDRESS__)
#define MEMORY_UNDER_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define MEMORY_UNDER_SANITIZER 1
#endif
#endif

// Writes `unit` repeated between `head` and `tail` to fill exactly 16 MiB (the last separator
// and any rest become blanks), a piece at a time: the test itself stays small, and a child
// it starts begins with its resident size, not the file's.
void writeFilled(const std::string& path, const std::string& head, const std::string& unit,
                 const std::string& tail) {
    const std::size_t size = 16u << 20;
    const std::size_t count = (size - head.size() - tail.size()) / unit.size();
    std::ofstream out(path, std::ios::binary);
    out << head;
    std::string piece;
    for (std::size_t i = 0; i < count; ++i) {
        piece += unit;
        if (i + 1 == count && piece.back() == ',') piece.back() = ' ';
        if (piece.size() >= 65536 || i + 1 == count) {
            out << piece;
            piece.clear();
        }
    }
    out << tail << std::string(size - head.size() - unit.size() * count - tail.size(), ' ');
}

// A `lspci -D -x` dump of up to 16 MiB: one function after another, across domains, each
// with `lines` lines of 16 bytes.
void writeDump(const std::string& path, unsigned lines) {
    std::ofstream out(path, std::ios::binary);
    std::size_t written = 0;
    for (unsigned n = 0;; ++n) {
        char head[32];
        std::snprintf(head, sizeof head, "%04x:%02x:%02x.%x x\n", n >> 16, n >> 8 & 0xFF,
                      n >> 3 & 0x1F, n & 7);
        std::string function = head;
        for (unsigned line = 0; line < lines; ++line) {
            char offset[8];
            std::snprintf(offset, sizeof offset, "%02x:", (line * 16) & 0xFF);
            function += offset;
            function += " 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00\n";
        }
        if (written + function.size() > (16u << 20)) break;
        out << function;
        written += function.size();
    }
}

// Runs the host once in a child of its own, so that the peak resident size of its
// descendants (getrusage RUSAGE_CHILDREN: the host and the shell that starts it) is this
// run's alone. Returns the host's result and the peak in bytes.
hosttest::HostResult runMeasured(const std::vector<std::string>& args, const std::string& dir,
                                 long& peakBytes) {
    const std::string resultFile = dir + "/measured.txt";
    const pid_t child = fork();
    if (child == 0) {
        const hosttest::HostResult r = hosttest::runHost(args, dir);
        rusage usage{};
        getrusage(RUSAGE_CHILDREN, &usage);
        testsupport::writeFile(resultFile, std::to_string(usage.ru_maxrss) + " " +
                                               std::to_string(r.exitCode) + "\n" + r.err);
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    const std::string text = testsupport::readFile(resultFile);
    testsupport::removeFile(resultFile);
    hosttest::HostResult r;
    long kilobytes = -1;
    std::size_t used = 0;
    if (std::sscanf(text.c_str(), "%ld %d", &kilobytes, &r.exitCode) == 2) used = text.find('\n');
    if (used != std::string::npos && used < text.size()) r.err = text.substr(used + 1);
    peakBytes = kilobytes * 1024;
    return r;
}

// Whatever its shape, an input of the largest size the host reads keeps the host within a
// small multiple of that size: a 16 MiB machine file of empty objects, short strings, small
// numbers, deep nesting or a misspelt key, a configuration-manager recording of empty device
// nodes or of one node's IDs, a PCI dump of one-line or five-line functions. A general JSON
// tree took some forty times the file (over 600 MB); one device node per four bytes of
// recording, as much; one function per 71 bytes of dump, twelve times the file.
TEST(HostBoundedInput, APeakOfAtMost200MBForAny16MiBInput) {
#if defined(MEMORY_UNDER_SANITIZER)
    GTEST_SKIP() << "resident size under AddressSanitizer does not measure the host";
#endif
    testsupport::ScratchDir dir(false);
    testsupport::ScopedEnv registry{"DOVOZIR_REGISTRY", dir.file("registry.reg")};
    const std::string recording = "dovozir configuration-manager recording 1\n";
    const struct {
        const char* name;
        const char* option;
        std::string head, unit, tail;
        int exitCode;
        const char* said;        // on standard error when refused
        unsigned dumpLines = 0;  // a PCI dump: the lines of each function
    } cases[] = {
        {"objects.json", "--machine", R"({"hardwareAccess": {"pci": {"functions": [)", "{},",
         "]}}}", 1, "functions[0]: needs \"bus\""},
        {"strings.json", "--machine",
         R"({"description": "x", "systemInformation": {"smbiosTable": [)", "\"00\",", "]}}", 0, ""},
        {"numbers.json", "--machine",
         R"({"description": "x", "hardwareAccess": {"pci": {"buses": [)", "0,", "]}}}", 0, ""},
        {"functions.json", "--machine",
         R"({"description": "x", "hardwareAccess": {"pci": {"functions": [)",
         R"({"bus": 0, "device": 0, "function": 0},)", "]}}}", 0, ""},
        {"nested.json", "--machine", R"({"hardwareAccess": )", "[", "", 1,
         "nested more than 512 deep"},
        {"misspelt.json", "--machine", R"({"hardwarAccess": [)", "{},", "]}", 1,
         "hardwarAccess: unknown key"},
        {"nodes.txt", "--cfgmgr", recording, "[A]\n", "", 1, "more than 65536 device nodes"},
        {"ids.txt", "--cfgmgr", recording + "[A]\n", "HardwareID=x\n", "", 0, ""},
        {"short-functions.txt", "--pci-dump", "", "", "", 1, "more than 65536 functions", 1},
        {"long-functions.txt", "--pci-dump", "", "", "", 0, "", 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file(c.name);
        if (c.dumpLines)
            writeDump(path, c.dumpLines);
        else
            writeFilled(path, c.head, c.unit, c.tail);
        long peak = 0;
        const hosttest::HostResult r =
            runMeasured({c.option, path, "--data-dir", dir.path()}, dir.path(), peak);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        if (c.exitCode != 0) {
            EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
        }
        EXPECT_GT(peak, 0);
        EXPECT_LT(peak, 200L * 1000 * 1000) << "peak resident size " << peak << " bytes";
        std::printf("%s (%s): status %d, peak resident size %ld MB\n", c.name, c.option, r.exitCode,
                    peak / 1000000);
        testsupport::removeFile(path);
    }
}

#endif

}  // namespace
