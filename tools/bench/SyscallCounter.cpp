// Preloaded into a process (LD_PRELOAD) to count what it asks of the disk: positioned writes
// and flushes, and among the flushes those that follow a growth of their file (which commit
// the file's new size as well). At exit it appends "writes W flushes F growing G" to the
// file BENCH_COUNTS names.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace {

std::atomic<unsigned long> writes{0};
std::atomic<unsigned long> flushes{0};
std::atomic<unsigned long> growing{0};
// Descriptors whose file grew since their last flush.
constexpr int kDescriptors = 1024;
std::atomic<bool> grown[kDescriptors];

void growsTo(int fd, long long end) {
    struct stat st;
    if (fd >= 0 && fd < kDescriptors && fstat(fd, &st) == 0 && end > st.st_size) grown[fd] = true;
}

void flushed(int fd) {
    ++flushes;
    if (fd >= 0 && fd < kDescriptors && grown[fd].exchange(false)) ++growing;
}

template <typename F>
F next(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

struct Report {
    ~Report() {
        const char* path = std::getenv("BENCH_COUNTS");
        if (!path) return;
        if (std::FILE* f = std::fopen(path, "a")) {
            std::fprintf(f, "writes %lu flushes %lu growing %lu\n", writes.load(), flushes.load(),
                         growing.load());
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
    growsTo(fd, static_cast<long long>(offset) + static_cast<long long>(n));
    return real(fd, buf, n, offset);
}

__attribute__((visibility("default"))) ssize_t pwrite64(int fd, const void* buf, size_t n,
                                                        off64_t offset) {
    static auto real = next<ssize_t (*)(int, const void*, size_t, off64_t)>("pwrite64");
    ++writes;
    growsTo(fd, static_cast<long long>(offset) + static_cast<long long>(n));
    return real(fd, buf, n, offset);
}

__attribute__((visibility("default"))) int fdatasync(int fd) {
    static auto real = next<int (*)(int)>("fdatasync");
    flushed(fd);
    return real(fd);
}

__attribute__((visibility("default"))) int fsync(int fd) {
    static auto real = next<int (*)(int)>("fsync");
    flushed(fd);
    return real(fd);
}

__attribute__((visibility("default"))) int ftruncate(int fd, off_t length) {
    static auto real = next<int (*)(int, off_t)>("ftruncate");
    growsTo(fd, static_cast<long long>(length));
    return real(fd, length);
}

__attribute__((visibility("default"))) int ftruncate64(int fd, off64_t length) {
    static auto real = next<int (*)(int, off64_t)>("ftruncate64");
    growsTo(fd, static_cast<long long>(length));
    return real(fd, length);
}
}
