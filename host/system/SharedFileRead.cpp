#include "host/system/SharedFileRead.h"

#include <algorithm>
#include <cstring>
#include <thread>

#if defined(_WIN32)
#include <windows.h>
#else
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace host {

namespace {

// Calls `attempt` until it answers other than "held", sleeping between tries (1 ms, doubling
// up to kSharedReadHeldPause) until kSharedReadHeldWait has passed. True when the last
// attempt was not held.
template <typename Attempt>
bool waitWhileHeld(Attempt attempt) {
    const auto deadline = std::chrono::steady_clock::now() + kSharedReadHeldWait;
    std::chrono::milliseconds pause{1};
    while (attempt()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, kSharedReadHeldPause);
    }
    return true;
}

}  // namespace

SharedFileReader::~SharedFileReader() {
    close();
}

#if defined(_WIN32)

void SharedFileReader::close() {
    if (handle_) CloseHandle(static_cast<HANDLE>(handle_));
    handle_ = nullptr;
}

bool SharedFileReader::open(const std::string& path, std::uint64_t limit, std::string& error) {
    close();
    HANDLE h = INVALID_HANDLE_VALUE;
    DWORD e = 0;
    // True while another opener holds the file without sharing reads.
    waitWhileHeld([&] {
        h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                        FILE_ATTRIBUTE_NORMAL, nullptr);
        e = h == INVALID_HANDLE_VALUE ? GetLastError() : 0;
        return e == ERROR_SHARING_VIOLATION;
    });
    if (h == INVALID_HANDLE_VALUE) {
        if (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND)
            error = "cannot open " + path + ": no such file";
        else if (e == ERROR_SHARING_VIOLATION)
            error = "cannot open " + path + ": another program holds it open";
        else
            error = "cannot open " + path + ": error " + std::to_string(e);
        return false;
    }
    DWORD high = 0;
    DWORD low = GetFileSize(h, &high);
    const std::uint64_t size = (static_cast<std::uint64_t>(high) << 32) | low;
    if (size > limit) {
        CloseHandle(h);
        error = path + " is too large to be a bag file (" + std::to_string(size) + " bytes)";
        return false;
    }
    handle_ = h;
    size_ = size;
    return true;
}

std::size_t SharedFileReader::readAt(std::uint64_t offset, std::size_t length, unsigned char* out) {
    std::size_t done = 0;
    while (handle_ && done < length) {
        const std::uint64_t at = offset + done;
        OVERLAPPED where{};
        where.Offset = static_cast<DWORD>(at);
        where.OffsetHigh = static_cast<DWORD>(at >> 32);
        DWORD got = 0;
        const DWORD want = static_cast<DWORD>(std::min<std::size_t>(length - done, 1u << 20));
        if (!ReadFile(static_cast<HANDLE>(handle_), out + done, want, &got, &where) || got == 0)
            break;
        done += got;
    }
    return done;
}

#else

void SharedFileReader::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

bool SharedFileReader::open(const std::string& path, std::uint64_t limit, std::string& error) {
    close();
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        int e = errno;
        error = "cannot open " + path + ": " + std::strerror(e);
        return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        error = "cannot read " + path + ": not a regular file";
        return false;
    }
    // Shared reads: refused while a writer (the library) holds the file exclusively.
    int lockError = 0;
    waitWhileHeld([&] {
        lockError = ::flock(fd, LOCK_SH | LOCK_NB) == 0 ? 0 : errno;
        return lockError == EWOULDBLOCK || lockError == EINTR;
    });
    if (lockError != 0) {
        ::close(fd);
        error = lockError == EWOULDBLOCK ? "cannot open " + path + ": another program holds it open"
                                         : "cannot lock " + path + ": " + std::strerror(lockError);
        return false;
    }
    // The size as the last writer left it.
    if (::fstat(fd, &st) != 0) {
        const int e = errno;
        ::close(fd);
        error = "cannot read " + path + ": " + std::strerror(e);
        return false;
    }
    if (static_cast<std::uint64_t>(st.st_size) > limit) {
        ::close(fd);
        error = path + " is too large to be a bag file (" + std::to_string(st.st_size) + " bytes)";
        return false;
    }
    fd_ = fd;
    size_ = static_cast<std::uint64_t>(st.st_size);
    return true;
}

std::size_t SharedFileReader::readAt(std::uint64_t offset, std::size_t length, unsigned char* out) {
    std::size_t done = 0;
    while (fd_ >= 0 && done < length) {
        ssize_t n = ::pread(fd_, out + done, length - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    return done;
}

#endif

bool readFileShared(const std::string& path, std::uint64_t limit, std::vector<unsigned char>& bytes,
                    std::string& error) {
    bytes.clear();
    SharedFileReader file;
    if (!file.open(path, limit, error)) return false;
    bytes.resize(static_cast<std::size_t>(file.size()));
    bytes.resize(file.readAt(0, bytes.size(), bytes.data()));
    return true;
}

}  // namespace host
