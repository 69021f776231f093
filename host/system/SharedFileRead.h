// Reading a whole file the way the host reads the bag: read-only with shared reads
// (FILE_SHARE_READ on Windows, a shared flock on POSIX), so that a file a writer holds
// exclusively (the library, during a call) is never read half written. A file held so is
// waited for as the library waits for it: in short sleeps, up to kHeldWait, so that a run
// that reads its bag back while other runs fill it finds the bag between their calls.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace host {

// The library gives up on a held bag after 2 seconds; the reader waits longer, since it
// competes with every writer in turn and a writer that got in first has its call to finish.
inline constexpr std::chrono::milliseconds kSharedReadHeldWait{5000};
inline constexpr std::chrono::milliseconds kSharedReadHeldPause{20};

// Reads the whole file at `path` into `bytes`. False, with `error` naming the file and what
// is wrong, when it cannot be opened, is not a regular file, is held by another program
// past the wait, or is larger than `limit` bytes.
bool readFileShared(const std::string& path, std::uint64_t limit, std::vector<unsigned char>& bytes,
                    std::string& error);

}  // namespace host
