#include "host/system/PrivateFolder.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#if !defined(_WIN32)
#include <stdlib.h>
#endif

namespace fs = std::filesystem;

namespace host {

PrivateFolder::~PrivateFolder() {
    if (path_.empty()) return;
    std::error_code ec;
    fs::remove_all(path_, ec);
}

bool PrivateFolder::create(const std::string& prefix, std::string& error) {
    std::error_code ec;
    const fs::path base = fs::temp_directory_path(ec);
    if (ec) {
        error = "no temporary folder: " + ec.message();
        return false;
    }
#if defined(_WIN32)
    // Not needed there: the bag's place is the machine's registry, which no run may turn
    // aside for itself alone (see --no-bag).
    (void)prefix;
    error = "no private folder is made on Windows";
    return false;
#else
    std::string pattern = (base / (prefix + "XXXXXX")).string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (!::mkdtemp(name.data())) {
        error = "cannot make a folder in " + base.string() + ": " + std::strerror(errno);
        return false;
    }
    path_ = name.data();
    return true;
#endif
}

}  // namespace host
