// Preloaded into a process (LD_PRELOAD) to count what it asks of the disk: positioned writes
// and flushes, and among the flushes those that follow a growth of their file (which commit
// the file's new size as well). At exit it appends "writes W flushes F growing G" to the
// file BENCH_COUNTS names.
//
// With BENCH_TRACE set, it also writes to that file the disk work in the order it was asked,
// a line each, for the benchmark to price and to replay:
//   w SIZE OFFSET     a positioned write
//   t LENGTH          the file cut or extended to LENGTH
//   f NANOSECONDS     a flush, with the time the flush itself took
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace {

std::atomic<unsigned long> writes{0};
std::atomic<unsigned long> flushes{0};
std::atomic<unsigned long> growing{0};
// Descriptors whose file grew since their last flush.
constexpr int kDescriptors = 1024;
std::atomic<bool> grown[kDescriptors];

struct Step {
    char kind;
    long long a, b;
};
const bool tracing = std::getenv("BENCH_TRACE") != nullptr;
std::mutex traceLock;
std::vector<Step> trace;

void traced(char kind, long long a, long long b = 0) {
    if (!tracing) return;
    std::lock_guard<std::mutex> hold(traceLock);
    trace.push_back({kind, a, b});
}

long long nowNs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

void growsTo(int fd, long long end) {
    struct stat st;
    if (fd >= 0 && fd < kDescriptors && fstat(fd, &st) == 0 && end > st.st_size) grown[fd] = true;
}

template <typename Real>
int flushed(int fd, Real real) {
    ++flushes;
    if (fd >= 0 && fd < kDescriptors && grown[fd].exchange(false)) ++growing;
    const long long start = nowNs();
    const int result = real(fd);
    traced('f', nowNs() - start);
    return result;
}

template <typename F>
F next(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

struct Report {
    ~Report() {
        if (const char* path = std::getenv("BENCH_COUNTS")) {
            if (std::FILE* f = std::fopen(path, "a")) {
                std::fprintf(f, "writes %lu flushes %lu growing %lu\n", writes.load(),
                             flushes.load(), growing.load());
                std::fclose(f);
            }
        }
        if (const char* path = std::getenv("BENCH_TRACE")) {
            if (std::FILE* f = std::fopen(path, "w")) {
                for (const Step& s : trace) {
                    if (s.kind == 'w')
                        std::fprintf(f, "w %lld %lld\n", s.a, s.b);
                    else
                        std::fprintf(f, "%c %lld\n", s.kind, s.a);
                }
                std::fclose(f);
            }
        }
    }
} report;

}  // namespace

extern "C" {

__attribute__((visibility("default"))) ssize_t pwrite(int fd, const void* buf, size_t n,
                                                      off_t offset) {
    static auto real = next<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite");
    ++writes;
    growsTo(fd, static_cast<long long>(offset) + static_cast<long long>(n));
    traced('w', static_cast<long long>(n), static_cast<long long>(offset));
    return real(fd, buf, n, offset);
}

__attribute__((visibility("default"))) ssize_t pwrite64(int fd, const void* buf, size_t n,
                                                        off64_t offset) {
    static auto real = next<ssize_t (*)(int, const void*, size_t, off64_t)>("pwrite64");
    ++writes;
    growsTo(fd, static_cast<long long>(offset) + static_cast<long long>(n));
    traced('w', static_cast<long long>(n), static_cast<long long>(offset));
    return real(fd, buf, n, offset);
}

__attribute__((visibility("default"))) int fdatasync(int fd) {
    static auto real = next<int (*)(int)>("fdatasync");
    return flushed(fd, real);
}

__attribute__((visibility("default"))) int fsync(int fd) {
    static auto real = next<int (*)(int)>("fsync");
    return flushed(fd, real);
}

__attribute__((visibility("default"))) int ftruncate(int fd, off_t length) {
    static auto real = next<int (*)(int, off_t)>("ftruncate");
    growsTo(fd, static_cast<long long>(length));
    traced('t', static_cast<long long>(length));
    return real(fd, length);
}

__attribute__((visibility("default"))) int ftruncate64(int fd, off64_t length) {
    static auto real = next<int (*)(int, off64_t)>("ftruncate64");
    growsTo(fd, static_cast<long long>(length));
    traced('t', static_cast<long long>(length));
    return real(fd, length);
}
}
