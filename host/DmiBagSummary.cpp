#include "host/DmiBagSummary.h"

#include <filesystem>

namespace host {

BagSummary summarizeBag(const std::string& libraryDir) {
    BagSummary s;
    s.location = locateBag(libraryDir);
    std::error_code ec;
    s.exists = std::filesystem::is_regular_file(s.location.absolutePath, ec);
    if (s.exists) s.error = "this build has no bag reader";
    return s;
}

}  // namespace host
