// Replacing a file so that a reader sees either the old contents or the new, never a part:
// the new contents go to a temporary file in the same folder, are flushed to the disk, and
// the temporary file is renamed over the old one.
#pragma once

#include <string>

namespace host {

// The temporary file is named ".<file name>.<process id>.<n>.tmp" (a name that a collector
// reading "*.prom" files passes over) and removed again when anything fails. A process killed
// between the two leaves it behind: before writing, the temporary files of this same name
// whose process is no longer alive are removed (nothing else in the folder is touched; one
// whose process lives, or cannot be told, is kept). The new file gets mode 0644 less the
// process's umask. On Windows a reader holding the old file open (without delete sharing)
// makes the replace wait for it, up to about five seconds. On failure `error` names the file
// and why.
bool replaceFileAtomically(const std::string& path, const std::string& contents,
                           std::string& error);

// Removes the temporary files that dead processes left for `path` (as above); the number
// removed.
int removeDeadTemporaries(const std::string& path);

}  // namespace host
