/*
 * Keeps files as byte vectors and serves the library's file operations from them through a table
 * of free functions that forward to the one instance. Writes and size changes touch the current
 * image, and a successful flush copies it to the durable one. Each mutating call takes a number
 * first, and the armed fault fires when its number comes up, saving the durable images before it
 * changes anything. After a crash or kill, opens, reads, writes and flushes fail, while close
 * still works.
 */
#include "tests/reliability/MemoryFileSystem.h"

#include <algorithm>
#include <cstring>

#include "platform/FileOperations.h"

namespace memfs {

namespace {

MemoryFileSystem& fs() {
    return MemoryFileSystem::instance();
}

platform::OpenStatus openExisting(const char* path, bool readOnly, platform::FileHandle& handle) {
    std::intptr_t h = platform::kInvalidFile;
    int status = fs().openExisting(path, readOnly, h);
    handle = h;
    return static_cast<platform::OpenStatus>(status);
}
platform::FileHandle createNew(const char* path) {
    return fs().createNew(path);
}
bool readAt(platform::FileHandle h, std::uint32_t offset, void* buffer, std::uint32_t length,
            std::uint32_t& done) {
    return fs().readAt(h, offset, buffer, length, done);
}
bool writeAt(platform::FileHandle h, std::uint32_t offset, const void* data, std::uint32_t length,
             std::uint32_t& done) {
    return fs().writeAt(h, offset, data, length, done);
}
bool size(platform::FileHandle h, std::uint32_t& n) {
    return fs().size(h, n);
}
bool setSize(platform::FileHandle h, std::uint32_t n) {
    return fs().setSize(h, n);
}
bool flush(platform::FileHandle h) {
    return fs().flush(h);
}
void close(platform::FileHandle h) {
    fs().close(h);
}

// The entries are matched to the members of platform::FileOperations by position, so their order
// must follow that struct.
const platform::FileOperations kOperations = {openExisting, createNew, readAt, writeAt,
                                              size,         setSize,   flush,  close};

}  // namespace

MemoryFileSystem& MemoryFileSystem::instance() {
    static MemoryFileSystem one;
    return one;
}

void MemoryFileSystem::install() {
    platform::setFileOperations(&kOperations);
}
void MemoryFileSystem::uninstall() {
    platform::setFileOperations(nullptr);
}

// The handle numbering and the read observer are left alone; a handle from before the reset
// therefore never matches a later one.
void MemoryFileSystem::reset() {
    files_.clear();
    handles_.clear();
    fault_ = {};
    fired_ = false;
    crashed_ = false;
    beforeFault_.clear();
    writes_ = flushes_ = mutations_ = 0;
}

void MemoryFileSystem::setFile(const std::string& path, const Bytes& bytes) {
    File& f = files_[path];
    f.current = bytes;
    f.durable = bytes;
    f.pending.clear();
}

bool MemoryFileSystem::exists(const std::string& path) const {
    return files_.count(path) != 0;
}

std::vector<std::string> MemoryFileSystem::paths() const {
    std::vector<std::string> out;
    for (const auto& [path, f] : files_) out.push_back(path);
    return out;
}

Bytes MemoryFileSystem::file(const std::string& path) const {
    auto it = files_.find(path);
    return it == files_.end() ? Bytes{} : it->second.current;
}

// Files and open handles stay, so a fault's number counts from this call and not from when the
// files were set up.
void MemoryFileSystem::arm(const Fault& fault) {
    fault_ = fault;
    fired_ = false;
    crashed_ = false;
    faultedLength_ = 0;
    beforeFault_.clear();
    writes_ = flushes_ = mutations_ = 0;
}

// Must run before the fault alters any durable image, or the saved copy would already show the
// damage.
void MemoryFileSystem::takeImagesBeforeFault() {
    fired_ = true;
    beforeFault_.clear();
    for (const auto& [path, f] : files_) beforeFault_[path] = f.durable;
}

// The number is taken before the test, so with `at` = 2 calls 0 and 1 pass and the third crashes
// without taking effect. Calls after the crash still count, and get true at once.
bool MemoryFileSystem::crashBefore() {
    const std::uint64_t n = mutations_++;
    if (crashed_) return true;
    if ((fault_.kind != FaultKind::Crash && fault_.kind != FaultKind::Kill &&
         fault_.kind != FaultKind::CrashKeeping) ||
        n != fault_.at)
        return false;
    takeImagesBeforeFault();
    crashed_ = true;
    for (auto& [path, f] : files_) {
        if (fault_.kind == FaultKind::Kill) {
            f.durable = f.current;  // what the system was given stays
        } else if (fault_.kind == FaultKind::CrashKeeping) {
            for (std::size_t i = 0; i < f.pending.size(); ++i) {
                // With `keep` = 5 (binary 101) and three pending writes, writes 0 and 2 survive
                // and write 1 is lost. From the 65th write on the bits are used again from the
                // start.
                if (!(fault_.keep >> (i % 64) & 1)) continue;
                const auto& [offset, bytes] = f.pending[i];
                // A kept write may lie past the durable end because the one before it was dropped:
                // 4 bytes at offset 12 on a 10-byte image make it 16 long, with bytes 10 and 11
                // zero.
                if (offset + bytes.size() > f.durable.size())
                    f.durable.resize(offset + bytes.size(), 0);
                std::copy(bytes.begin(), bytes.end(), f.durable.begin() + offset);
            }
            f.current = f.durable;
        } else {
            f.current = f.durable;
        }
        f.pending.clear();
    }
    return true;
}

int MemoryFileSystem::openExisting(const char* path, bool readOnly, std::intptr_t& handle) {
    handle = -1;
    // A crashed disk answers Failed and not Missing, so the caller can tell it from a bag that
    // does not exist.
    if (crashed_ || !path) return static_cast<int>(platform::OpenStatus::Failed);
    auto it = files_.find(path);
    if (it == files_.end()) return static_cast<int>(platform::OpenStatus::Missing);
    File& f = it->second;
    if (f.writers > 0 || (!readOnly && f.readers > 0))
        return static_cast<int>(platform::OpenStatus::Failed);
    (readOnly ? f.readers : f.writers)++;
    handle = nextHandle_++;
    handles_[handle] = {path, readOnly};
    return static_cast<int>(platform::OpenStatus::Opened);
}

std::intptr_t MemoryFileSystem::createNew(const char* path) {
    if (crashed_ || !path || files_.count(path)) return -1;
    // The new file's durable image is empty from the start, so after a crash before its first
    // flush the file still exists, with no bytes.
    File& f = files_[path];
    f.writers = 1;
    const std::intptr_t handle = nextHandle_++;
    handles_[handle] = {path, false};
    return handle;
}

MemoryFileSystem::File* MemoryFileSystem::fileOf(std::intptr_t handle, bool forWriting) {
    auto it = handles_.find(handle);
    if (it == handles_.end() || (forWriting && it->second.readOnly)) return nullptr;
    // The pointer stays valid while other files are added, since a std::map does not move its
    // elements.
    return &files_[it->second.path];
}

bool MemoryFileSystem::readAt(std::intptr_t handle, std::uint32_t offset, void* buffer,
                              std::uint32_t length, std::uint32_t& done) {
    done = 0;
    File* f = crashed_ ? nullptr : fileOf(handle, false);
    if (!f) return false;
    if (readObserver_) readObserver_(handles_.at(handle).path, offset, length);
    // A read at or past the end succeeds with `done` 0, and one that crosses the end is cut: 20
    // bytes asked for at offset 90 of a 100-byte file give 10.
    if (offset < f->current.size()) {
        const std::size_t n = std::min<std::size_t>(length, f->current.size() - offset);
        if (n) std::memcpy(buffer, f->current.data() + offset, n);
        done = static_cast<std::uint32_t>(n);
    }
    return true;
}

bool MemoryFileSystem::writeAt(std::intptr_t handle, std::uint32_t offset, const void* data,
                               std::uint32_t length, std::uint32_t& done) {
    done = 0;
    // Counted before the handle is checked, so a refused write uses up a number too.
    const std::uint64_t call = writes_++;
    if (crashBefore()) return false;
    File* f = fileOf(handle, true);
    if (!f) return false;
    std::uint32_t n = length;
    if (call == fault_.at && fault_.kind == FaultKind::FailWrite) {
        takeImagesBeforeFault();
        faultedLength_ = length;
        return false;
    }
    if (call == fault_.at && fault_.kind == FaultKind::ShortWrite) {
        takeImagesBeforeFault();
        faultedLength_ = length;
        // Reported as success with the smaller count: of 7 bytes 3 are written, of 1 byte none.
        // Only a caller that compares `done` with the length notices.
        n = length / 2;
    }
    // As a system's positioned write: no bytes, no change (not even of the size).
    const std::size_t end = static_cast<std::size_t>(offset) + n;
    if (n && end > f->current.size()) f->current.resize(end, 0);
    if (n) std::memcpy(f->current.data() + offset, data, n);
    if (n) {
        const unsigned char* bytes = static_cast<const unsigned char*>(data);
        // Only the bytes that landed are recorded, so a short write is replayed short by
        // CrashKeeping.
        f->pending.push_back({offset, Bytes(bytes, bytes + n)});
    }
    done = n;
    return true;
}

bool MemoryFileSystem::size(std::intptr_t handle, std::uint32_t& n) {
    File* f = crashed_ ? nullptr : fileOf(handle, false);
    if (!f) return false;
    n = static_cast<std::uint32_t>(f->current.size());
    return true;
}

bool MemoryFileSystem::setSize(std::intptr_t handle, std::uint32_t n) {
    if (crashBefore()) return false;
    File* f = fileOf(handle, true);
    if (!f) return false;
    // Not entered in `pending`: until a flush a size change lives in the current image alone, and
    // CrashKeeping does not replay it.
    f->current.resize(n, 0);
    return true;
}

bool MemoryFileSystem::flush(std::intptr_t handle) {
    const std::uint64_t call = flushes_++;
    if (crashBefore()) return false;
    File* f = fileOf(handle, false);
    if (!f) return false;
    if (call == fault_.at && fault_.kind == FaultKind::FailFlush) {
        takeImagesBeforeFault();
        // Readers lose the unflushed writes as well, so a later flush that succeeds cannot bring
        // them back.
        f->current = f->durable;
        f->pending.clear();
        return false;
    }
    f->durable = f->current;
    f->pending.clear();
    return true;
}

void MemoryFileSystem::close(std::intptr_t handle) {
    // Neither counts as a mutation nor checks for a crash, so code that cleans up after a fault
    // can still bring openHandles() to 0.
    auto it = handles_.find(handle);
    if (it == handles_.end()) return;
    File& f = files_[it->second.path];
    (it->second.readOnly ? f.readers : f.writers)--;
    handles_.erase(it);
}

}  // namespace memfs
