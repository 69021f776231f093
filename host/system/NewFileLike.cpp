#include "host/system/NewFileLike.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace host {

bool writeNewFileLike(const std::string& path, const std::vector<unsigned char>& bytes,
                      const std::string& like, std::string& error) {
#if defined(_WIN32)
    (void)like;
    HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        error = "cannot create " + path + ": error " + std::to_string(GetLastError());
        return false;
    }
    DWORD done = 0;
    BOOL ok = WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &done, nullptr) &&
              done == bytes.size() && FlushFileBuffers(h);
    CloseHandle(h);
    if (!ok) error = "cannot write " + path + ": error " + std::to_string(GetLastError());
#else
    struct stat model {};
    if (::lstat(like.c_str(), &model) != 0) {
        error = "cannot read the owner and mode of " + like + ": " + std::strerror(errno);
        return false;
    }
    const mode_t mode = model.st_mode & 07777;
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        error = "cannot create " + path + ": " + std::strerror(errno);
        return false;
    }
    bool ok = true;
    // The owner first (a change of owner may clear the set-id bits), then the mode, so that
    // the file never carries more permission than the old one.
    if ((model.st_uid != ::geteuid() || model.st_gid != ::getegid()) &&
        ::fchown(fd, model.st_uid, model.st_gid) != 0) {
        error =
            "cannot give " + path + " the owner and group of " + like + ": " + std::strerror(errno);
        ok = false;
    }
    if (ok && ::fchmod(fd, mode) != 0) {
        error = "cannot give " + path + " the mode of " + like + ": " + std::strerror(errno);
        ok = false;
    }
    std::size_t done = 0;
    while (ok && done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            error = "cannot write " + path + ": " + std::strerror(n < 0 ? errno : ENOSPC);
            ok = false;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    if (ok && ::fsync(fd) != 0) {
        error = "cannot flush " + path + ": " + std::strerror(errno);
        ok = false;
    }
    ::close(fd);
#endif
    if (!ok) {
        std::error_code ec;
        std::filesystem::remove(path, ec);
    }
    return ok;
}

void syncFolderOf(const std::string& path) {
#if !defined(_WIN32)
    std::filesystem::path folder = std::filesystem::path(path).parent_path();
    if (folder.empty()) folder = ".";
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
#else
    (void)path;
#endif
}

}  // namespace host
