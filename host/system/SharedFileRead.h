// Reading a whole file the way the host reads the bag: read-only with shared reads
// (FILE_SHARE_READ on Windows, a shared flock on POSIX), so that a file a writer holds
// exclusively (the library, during a call) is refused instead of being read half written.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace host {

// Reads the whole file at `path` into `bytes`. False, with `error` naming the file and what
// is wrong, when it cannot be opened, is not a regular file, is held by another program, or
// is larger than `limit` bytes.
bool readFileShared(const std::string& path, std::uint64_t limit, std::vector<unsigned char>& bytes,
                    std::string& error);

}  // namespace host
