// Why the library would refuse to write into what stands under the bag's name: it writes only
// into a plain file with one name, reached without a link, that belongs to the user the
// process runs as (or to the administrator).
#pragma once

#include <string>

namespace host {

// Empty when the path names such a file or nothing at all; otherwise the reason, as a phrase
// ("is a symbolic link", "has 2 names (hard links)", ...).
std::string unsafeBagReason(const std::string& path);

}  // namespace host
