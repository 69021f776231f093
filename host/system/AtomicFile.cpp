#include "host/system/AtomicFile.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace host {

namespace {

constexpr int kNameAttempts = 100;
#if defined(_WIN32)
constexpr unsigned long kHeldFileWaitMilliseconds = 5000;
#endif

#if defined(_WIN32)
std::string lastError() {
    DWORD code = GetLastError();
    char buffer[256] = {};
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                             code, 0, buffer, sizeof buffer, nullptr);
    std::string text(buffer, n);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == '.'))
        text.pop_back();
    return text.empty() ? "error " + std::to_string(code) : text;
}

unsigned long processId() {
    return GetCurrentProcessId();
}

// A reader that holds the old file open without FILE_SHARE_DELETE (a textfile collector
// reading it, a virus scanner) makes the replacing rename fail with a sharing violation or
// access denied until it lets go, which such a reader does within milliseconds. So the rename
// is tried again every few milliseconds (each wait short, to meet the reader's next pause)
// for about five seconds in all; then the last error stands. The old file is whole all the
// while, and the new one waits beside it. (HostMetricsReader, under Wine.)
bool replaceHeldFile(const std::string& temp, const std::string& path) {
    DWORD wait = 5;
    for (DWORD waited = 0;; waited += wait, wait = std::min<DWORD>(wait * 2, 20)) {
        if (MoveFileExA(temp.c_str(), path.c_str(),
                        MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
            return true;
        const DWORD code = GetLastError();
        const bool held = code == ERROR_SHARING_VIOLATION || code == ERROR_ACCESS_DENIED ||
                          code == ERROR_LOCK_VIOLATION;
        if (!held || waited >= kHeldFileWaitMilliseconds) {
            SetLastError(code);
            return false;
        }
        Sleep(wait);
    }
}
#else
std::string lastError() {
    return std::strerror(errno);
}

unsigned long processId() {
    return static_cast<unsigned long>(getpid());
}
#endif

// Whether the process `pid` is gone for certain: one that lives, or that this process may
// not look at, counts as alive.
bool processIsGone(unsigned long pid) {
#if defined(_WIN32)
    HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
    if (!h) return GetLastError() == ERROR_INVALID_PARAMETER;  // no such process
    DWORD code = 0;
    const bool exited = GetExitCodeProcess(h, &code) && code != STILL_ACTIVE;
    CloseHandle(h);
    return exited;
#else
    if (pid == 0 || pid > static_cast<unsigned long>(INT32_MAX)) return false;
    return kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
#endif
}

// The process id in a temporary file's name made by temporaryName for `fileName`; none when
// the name is not of that shape.
std::optional<unsigned long> temporaryOwner(const std::string& name, const std::string& fileName) {
    const std::string prefix = "." + fileName + ".";
    const std::string suffix = ".tmp";
    if (name.size() <= prefix.size() + suffix.size() ||
        name.compare(0, prefix.size(), prefix) != 0 ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
        return std::nullopt;
    // "<pid>.<n>", both decimal.
    const std::string middle =
        name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    const std::size_t dot = middle.find('.');
    auto digits = [](const std::string& s) {
        return !s.empty() && s.size() <= 10 &&
               std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    if (dot == std::string::npos || !digits(middle.substr(0, dot)) ||
        !digits(middle.substr(dot + 1)))
        return std::nullopt;
    return std::stoul(middle.substr(0, dot));
}

std::string temporaryName(const fs::path& target, int attempt) {
    fs::path dir = target.parent_path();
    std::string name = "." + target.filename().string() + "." + std::to_string(processId()) + "." +
                       std::to_string(attempt) + ".tmp";
    return (dir / name).string();
}

}  // namespace

int removeDeadTemporaries(const std::string& path) {
    const fs::path target(path);
    const std::string fileName = target.filename().string();
    if (fileName.empty()) return 0;
    const fs::path dir = target.parent_path().empty() ? fs::path(".") : target.parent_path();
    int removed = 0;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::optional<unsigned long> owner =
            temporaryOwner(it->path().filename().string(), fileName);
        if (!owner || *owner == processId() || !processIsGone(*owner)) continue;
        // Only a file: a link or a folder of that name is not one this writer made.
        std::error_code kind;
        if (!fs::is_regular_file(fs::symlink_status(it->path(), kind)) || kind) continue;
        std::error_code gone;
        removed += fs::remove(it->path(), gone) && !gone;
    }
    return removed;
}

bool replaceFileAtomically(const std::string& path, const std::string& contents,
                           std::string& error) {
    fs::path target(path);
    if (target.filename().empty()) {
        error = "cannot write " + path + ": it names no file";
        return false;
    }
    removeDeadTemporaries(path);
    std::string temp;
#if defined(_WIN32)
    HANDLE file = INVALID_HANDLE_VALUE;
    for (int attempt = 0; attempt < kNameAttempts && file == INVALID_HANDLE_VALUE; ++attempt) {
        temp = temporaryName(target, attempt);
        file = CreateFileA(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) break;
    }
    if (file == INVALID_HANDLE_VALUE) {
        error = "cannot write " + path + ": cannot create " + temp + ": " + lastError();
        return false;
    }
    const char* data = contents.data();
    std::size_t left = contents.size();
    bool ok = true;
    while (ok && left > 0) {
        DWORD written = 0;
        ok = WriteFile(file, data, static_cast<DWORD>(left), &written, nullptr) && written > 0;
        data += written;
        left -= written;
    }
    ok = ok && FlushFileBuffers(file);
    std::string why = ok ? "" : lastError();
    CloseHandle(file);
    if (ok && !replaceHeldFile(temp, path)) {
        ok = false;
        why = lastError();
    }
    if (!ok) {
        DeleteFileA(temp.c_str());
        error = "cannot write " + path + ": " + why;
    }
    return ok;
#else
    int fd = -1;
    for (int attempt = 0; attempt < kNameAttempts && fd < 0; ++attempt) {
        temp = temporaryName(target, attempt);
        fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
        error = "cannot write " + path + ": cannot create " + temp + ": " + lastError();
        return false;
    }
    const char* data = contents.data();
    std::size_t left = contents.size();
    std::string why;
    while (left > 0) {
        ssize_t n = write(fd, data, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            why = n < 0 ? lastError() : "nothing written";
            break;
        }
        data += n;
        left -= static_cast<std::size_t>(n);
    }
    if (why.empty() && fsync(fd) != 0) why = lastError();
    if (close(fd) != 0 && why.empty()) why = lastError();
    if (why.empty() && rename(temp.c_str(), path.c_str()) != 0) why = lastError();
    if (!why.empty()) {
        unlink(temp.c_str());
        error = "cannot write " + path + ": " + why;
        return false;
    }
    // The rename itself reaches the disk with the folder.
    std::string dir = target.parent_path().empty() ? "." : target.parent_path().string();
    int dirFd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        fsync(dirFd);
        close(dirFd);
    }
    return true;
#endif
}

}  // namespace host
