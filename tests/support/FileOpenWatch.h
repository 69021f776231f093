// Which of some files a piece of code opens, as the kernel's file events (inotify) tell it:
// watch the files, run the code, then ask. The events come from the kernel, not from the
// code watched, so a read through any path or call is seen. Linux only.
#pragma once

#if defined(__linux__)
#include <sys/inotify.h>
#include <unistd.h>

#include <cstddef>
#include <map>
#include <set>
#include <string>

namespace testsupport {

class FileOpenWatch {
  public:
    FileOpenWatch() : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}
    ~FileOpenWatch() {
        if (fd_ >= 0) ::close(fd_);
    }
    FileOpenWatch(const FileOpenWatch&) = delete;
    FileOpenWatch& operator=(const FileOpenWatch&) = delete;

    // False when the file cannot be watched.
    bool watch(const std::string& path) {
        if (fd_ < 0) return false;
        const int wd = ::inotify_add_watch(fd_, path.c_str(), IN_OPEN);
        if (wd < 0) return false;
        paths_[wd] = path;
        return true;
    }

    // The watched files opened since the last call.
    std::set<std::string> opened() {
        std::set<std::string> seen;
        alignas(inotify_event) char buffer[4096];
        for (;;) {
            const ssize_t got = ::read(fd_, buffer, sizeof buffer);
            if (got <= 0) break;
            for (std::size_t at = 0; at < static_cast<std::size_t>(got);) {
                const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
                if (e->mask & IN_OPEN) {
                    auto p = paths_.find(e->wd);
                    if (p != paths_.end()) seen.insert(p->second);
                }
                at += sizeof(inotify_event) + e->len;
            }
        }
        return seen;
    }

  private:
    int fd_;
    std::map<int, std::string> paths_;
};

}  // namespace testsupport
#endif
