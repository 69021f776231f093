// Preloaded into a process (LD_PRELOAD) to count what it asks of the disk: positioned writes
// and flushes. At exit it appends "writes W flushes F" to the file BENCH_COUNTS names.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace {

std::atomic<unsigned long> writes{0};
std::atomic<unsigned long> flushes{0};

template <typename F>
F next(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

struct Report {
    ~Report() {
        const char* path = std::getenv("BENCH_COUNTS");
        if (!path) return;
        if (std::FILE* f = std::fopen(path, "a")) {
            std::fprintf(f, "writes %lu flushes %lu\n", writes.load(), flushes.load());
            std::fclose(f);
        }
    }
} report;

}  // namespace

extern "C" {

__attribute__((visibility("default"))) ssize_t pwrite(int fd, const void* buf, size_t n,
                                                      off_t offset) {
    static auto real = next<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite");
    ++writes;
    return real(fd, buf, n, offset);
}

__attribute__((visibility("default"))) ssize_t pwrite64(int fd, const void* buf, size_t n,
                                                        off64_t offset) {
    static auto real = next<ssize_t (*)(int, const void*, size_t, off64_t)>("pwrite64");
    ++writes;
    return real(fd, buf, n, offset);
}

__attribute__((visibility("default"))) int fdatasync(int fd) {
    static auto real = next<int (*)(int)>("fdatasync");
    ++flushes;
    return real(fd);
}

__attribute__((visibility("default"))) int fsync(int fd) {
    static auto real = next<int (*)(int)>("fsync");
    ++flushes;
    return real(fd);
}
}
