#include "host/system/BagFileKind.h"

#include <filesystem>
#include <system_error>

#if !defined(_WIN32)
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace host {

std::string unsafeBagReason(const std::string& path) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::file_status s = fs::symlink_status(path, ec);
    if (ec || !fs::exists(s)) return {};
    if (fs::is_symlink(s)) return "is a symbolic link";
    if (fs::is_directory(s)) return "is a folder";
    if (!fs::is_regular_file(s)) return "is not a regular file (a device, a FIFO or a socket)";
    const std::uintmax_t links = fs::hard_link_count(path, ec);
    if (!ec && links > 1) return "has " + std::to_string(links) + " names (hard links)";
#if !defined(_WIN32)
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && st.st_uid != ::geteuid() && st.st_uid != 0)
        return "belongs to another user (uid " + std::to_string(st.st_uid) + ")";
#endif
    return {};
}

}  // namespace host
