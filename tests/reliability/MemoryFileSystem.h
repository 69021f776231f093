// A file system in memory that the library's file operations can be pointed at
// (platform/FileOperations.h), and that fails on cue.
//
// Each file keeps two images: what the writers see (every write, size change and read goes
// to it) and what a machine that went down now would find on its disk (the image as of the
// file's last successful flush). Faults, armed for one numbered call:
//  - a write that fails (nothing written) or stops short (the first half written; the call
//    reports the bytes it moved);
//  - a flush that fails, and the writes it should have made durable are lost, as a disk
//    whose write-back failed drops them: the file goes back to its last durable image;
//  - a crash before the numbered mutation (write, size change or flush): every file goes
//    back to its durable image and from then on every operation fails, as if the power had
//    gone there and the code that still runs could no longer reach the disk;
//  - a kill before the numbered mutation: the process dies there, but the system keeps what
//    it was given, flushed or not; every file keeps what the writers see, and from then on
//    every operation fails.
//  - a power cut before the numbered mutation that keeps some of the writes made since each
//    file's last flush (a disk writes back what it was given in any order, and may have
//    written any part of it): every file goes back to its durable image with those writes
//    laid over it in their order, and from then on every operation fails.
// Opening follows the library's share modes: one read-write opener at a time, any number
// of readers while no one writes.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace memfs {

using Bytes = std::vector<unsigned char>;

enum class FaultKind { None, FailWrite, ShortWrite, FailFlush, Crash, Kill, CrashKeeping };

struct Fault {
    FaultKind kind = FaultKind::None;
    // FailWrite, ShortWrite: the write call (0-based) that fails; FailFlush: the flush call;
    // Crash, Kill, CrashKeeping: the mutation (writes, size changes and flushes counted
    // together).
    std::uint64_t at = 0;
    // CrashKeeping: the i-th write since a file's last flush (from 0) stays when bit i % 64
    // is set.
    std::uint64_t keep = 0;
};

class MemoryFileSystem {
  public:
    // The one instance; the file operations of the platform layer reach it.
    static MemoryFileSystem& instance();

    // Routes the library's file operations here (uninstall: back to the system's).
    void install();
    void uninstall();

    // Forgets every file and handle, disarms, zeroes the counters.
    void reset();
    void setFile(const std::string& path, const Bytes& bytes);  // durable at once
    bool exists(const std::string& path) const;
    std::vector<std::string> paths() const;
    // What a reader sees now (after a crash: what the disk held).
    Bytes file(const std::string& path) const;

    // Arms one fault; counting starts afresh.
    void arm(const Fault& fault);
    bool fired() const { return fired_; }
    bool crashed() const { return crashed_; }
    // The length of the write that the armed fault failed or cut short.
    std::uint32_t faultedWriteLength() const { return faultedLength_; }
    // The durable images of all files just before the armed fault fired.
    const std::map<std::string, Bytes>& imagesBeforeFault() const { return beforeFault_; }

    // Called before every read with the file's path, the offset and the length asked for
    // (none: no call); it stays through reset() until replaced.
    using ReadObserver = std::function<void(const std::string&, std::uint32_t, std::uint32_t)>;
    void observeReads(ReadObserver observer) { readObserver_ = std::move(observer); }

    std::uint64_t writes() const { return writes_; }
    std::uint64_t flushes() const { return flushes_; }
    std::uint64_t mutations() const { return mutations_; }
    std::size_t openHandles() const { return handles_.size(); }

    // The operations of platform::FileOperations.
    int openExisting(const char* path, bool readOnly, std::intptr_t& handle);
    std::intptr_t createNew(const char* path);
    bool readAt(std::intptr_t handle, std::uint32_t offset, void* buffer, std::uint32_t length,
                std::uint32_t& done);
    bool writeAt(std::intptr_t handle, std::uint32_t offset, const void* data, std::uint32_t length,
                 std::uint32_t& done);
    bool size(std::intptr_t handle, std::uint32_t& size);
    bool setSize(std::intptr_t handle, std::uint32_t size);
    bool flush(std::intptr_t handle);
    void close(std::intptr_t handle);

  private:
    struct File {
        Bytes current;
        Bytes durable;
        // The writes since the last flush: (offset, the bytes written).
        std::vector<std::pair<std::uint32_t, Bytes>> pending;
        int writers = 0;
        int readers = 0;
    };
    struct Handle {
        std::string path;
        bool readOnly;
    };

    File* fileOf(std::intptr_t handle, bool forWriting);
    // Counts a mutation; true when the armed crash fires before it.
    bool crashBefore();
    void takeImagesBeforeFault();

    std::map<std::string, File> files_;
    std::map<std::intptr_t, Handle> handles_;
    std::intptr_t nextHandle_ = 100;
    Fault fault_;
    bool fired_ = false;
    bool crashed_ = false;
    std::uint32_t faultedLength_ = 0;
    std::map<std::string, Bytes> beforeFault_;
    ReadObserver readObserver_;
    std::uint64_t writes_ = 0;
    std::uint64_t flushes_ = 0;
    std::uint64_t mutations_ = 0;
};

}  // namespace memfs
