#include "host/system/FileAccess.h"

#if defined(_WIN32)
#include <io.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace host {

bool mayWrite(const std::string& path) {
#if defined(_WIN32)
    return _access(path.c_str(), 2) == 0;
#else
    return access(path.c_str(), W_OK) == 0;
#endif
}

bool ownedByThisUser(const std::string& path) {
#if defined(_WIN32)
    (void)path;
    return true;
#else
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) return true;
    return st.st_uid == geteuid();
#endif
}

}  // namespace host
