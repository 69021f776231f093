// What the host asks the operating system about a file or folder when it explains why the
// library could not write there.
#pragma once

#include <string>

namespace host {

// Whether this process may write to the file or folder (false when it does not exist).
bool mayWrite(const std::string& path);

// Whether the file belongs to the user this process runs as; true where the system has no
// such notion or the owner cannot be learnt.
bool ownedByThisUser(const std::string& path);

}  // namespace host
