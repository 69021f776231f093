#include "framework/DataFile.h"

#include <filesystem>
#include <system_error>

namespace datafile {

bool usable(const char* path, std::uintmax_t limit) {
    if (!path || !*path) return false;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec) || ec) return false;
    const std::uintmax_t size = std::filesystem::file_size(path, ec);
    return !ec && size <= limit;
}

}  // namespace datafile
