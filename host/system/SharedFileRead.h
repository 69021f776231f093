// Reading a file the way the host reads the bag: read-only with shared reads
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

// One file held open with shared reads, read by position. The shared hold lasts until the
// reader is destroyed, so every read sees the same file.
class SharedFileReader {
  public:
    SharedFileReader() = default;
    SharedFileReader(const SharedFileReader&) = delete;
    SharedFileReader& operator=(const SharedFileReader&) = delete;
    ~SharedFileReader();

    // False, with `error` naming the file and what is wrong, when it cannot be opened, is not
    // a regular file, is held by another program past the wait, or is larger than `limit`
    // bytes.
    bool open(const std::string& path, std::uint64_t limit, std::string& error);
    std::uint64_t size() const { return size_; }
    // Reads up to `length` bytes at `offset` into `out`; the number read (short only at the
    // end of the file or on a read error).
    std::size_t readAt(std::uint64_t offset, std::size_t length, unsigned char* out);

  private:
    void close();
#if defined(_WIN32)
    void* handle_ = nullptr;
#else
    int fd_ = -1;
#endif
    std::uint64_t size_ = 0;
};

// Reads the whole file at `path` into `bytes`, as SharedFileReader::open checks it.
bool readFileShared(const std::string& path, std::uint64_t limit, std::vector<unsigned char>& bytes,
                    std::string& error);

}  // namespace host
