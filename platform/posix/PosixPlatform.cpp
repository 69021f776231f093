// POSIX backend of the platform layer: the same meaning as the Win32 calls, with flock for
// the share modes, dlopen for run-time libraries, a .reg file for the registry and a
// user-space provider for the hardware-access device.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/LibraryFolders.h"
#include "platform/Platform.h"
#include "platform/ProviderAbi.h"
#include "platform/RegFile.h"
#include "platform/SystemFiles.h"

namespace platform {

// ----------------------------------------------------------------------------- files

namespace os {

namespace {

// A file the library may use as its bag: a regular file reached without a symbolic link;
// for writing also with one name only (no hard link elsewhere) and owned by the process's
// effective user or by root, so that a privileged process never writes into a file that
// another user placed or linked there.
bool isOwnRegularFile(const struct stat& st, bool readOnly) {
    if (!S_ISREG(st.st_mode)) return false;
    if (readOnly) return true;
    return st.st_nlink == 1 && (st.st_uid == ::geteuid() || st.st_uid == 0);
}

}  // namespace

OpenStatus openExistingFile(const char* path, bool readOnly, FileHandle& handle) {
    handle = kInvalidFile;
    // Looked at before it is opened, so that a device node or a FIFO is never opened at all;
    // the open itself follows no link and does not wait for a FIFO's other end.
    struct stat before {};
    if (::lstat(path, &before) != 0)
        return errno == ENOENT ? OpenStatus::Missing : OpenStatus::Failed;
    if (!isOwnRegularFile(before, readOnly)) return OpenStatus::Failed;
    int fd = ::open(
        path, (readOnly ? O_RDONLY : O_RDWR) | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return errno == ENOENT ? OpenStatus::Missing : OpenStatus::Failed;
    // The file opened must be the one looked at, and still such a file.
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_dev != before.st_dev || st.st_ino != before.st_ino ||
        !isOwnRegularFile(st, readOnly)) {
        ::close(fd);
        return OpenStatus::Failed;
    }
    int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        ::close(fd);
        return OpenStatus::Failed;
    }
    if (::flock(fd, (readOnly ? LOCK_SH : LOCK_EX) | LOCK_NB) != 0) {
        const bool held = errno == EWOULDBLOCK || errno == EAGAIN;
        ::close(fd);
        return held ? OpenStatus::Held : OpenStatus::Failed;
    }
    handle = fd;
    return OpenStatus::Opened;
}

FileHandle createNewFile(const char* path) {
    // O_EXCL creates a new file or fails, whatever stands under the name (a link included).
    int fd = ::open(path, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0644);
    if (fd < 0) return kInvalidFile;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return kInvalidFile;
    }
    return fd;
}

bool readFileAt(FileHandle handle, std::uint32_t offset, void* buffer, std::uint32_t length,
                std::uint32_t& done) {
    done = 0;
    auto* out = static_cast<char*>(buffer);
    while (done < length) {
        ssize_t n = ::pread(static_cast<int>(handle), out + done, length - done,
                            static_cast<off_t>(offset) + done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) break;
        done += static_cast<std::uint32_t>(n);
    }
    return true;
}

bool writeFileAt(FileHandle handle, std::uint32_t offset, const void* data, std::uint32_t length,
                 std::uint32_t& done) {
    done = 0;
    auto* in = static_cast<const char*>(data);
    while (done < length) {
        ssize_t n = ::pwrite(static_cast<int>(handle), in + done, length - done,
                             static_cast<off_t>(offset) + done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) break;
        done += static_cast<std::uint32_t>(n);
    }
    return true;
}

bool fileSize(FileHandle handle, std::uint32_t& size) {
    struct stat st {};
    if (::fstat(static_cast<int>(handle), &st) != 0) return false;
    if (st.st_size > 0xFFFFFFFFLL) return false;
    size = static_cast<std::uint32_t>(st.st_size);
    return true;
}

bool setFileSize(FileHandle handle, std::uint32_t size) {
    return ::ftruncate(static_cast<int>(handle), static_cast<off_t>(size)) == 0;
}

bool flushFile(FileHandle handle) {
    return ::fdatasync(static_cast<int>(handle)) == 0;
}

void closeFile(FileHandle handle) {
    if (handle != kInvalidFile) ::close(static_cast<int>(handle));
}

}  // namespace os

// ----------------------------------------------------------------------------- mutex

struct Mutex {
    std::recursive_mutex m;
};

Mutex* createMutex() {
    return new (std::nothrow) Mutex;
}
bool acquireMutex(Mutex* mutex) {
    if (!mutex) return false;
    mutex->m.lock();
    return true;
}
void releaseMutex(Mutex* mutex) {
    if (mutex) mutex->m.unlock();
}
void destroyMutex(Mutex* mutex) {
    delete mutex;
}

// ----------------------------------------------------------------------------- libraries

namespace {

// "KOVSYS32.DLL" -> "libkovsys32.so": the base name in lower case, the extension dropped.
std::string posixLibraryName(const char* windowsName) {
    std::string base(windowsName);
    auto slash = base.find_last_of("\\/");
    std::string dir;
    if (slash != std::string::npos) {
        dir = base.substr(0, slash + 1);
        for (char& c : dir)
            if (c == '\\') c = '/';
        base = base.substr(slash + 1);
    }
    auto dot = base.rfind('.');
    if (dot != std::string::npos) {
        std::string ext = base.substr(dot);
        for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (ext == ".dll") base = base.substr(0, dot);
    }
    for (char& c : base) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return dir + "lib" + base + ".so";
}

}  // namespace

namespace {

// The folder of the module that holds this code (libdovozir.so, or a program linking the
// library statically), with a trailing '/'; empty when it cannot be told.
std::string ownFolder() {
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(&ownFolder), &info) == 0) return {};
    std::string path = info.dli_fname ? info.dli_fname : "";
    if (path.empty() || path[0] != '/') {
        // Loaded under a relative name (or the main program, named as it was started),
        // perhaps from a directory that is no longer current: the kernel's map of the
        // process names the file the code came from by its absolute path.
        path.clear();
        const auto here = reinterpret_cast<std::uintptr_t>(&ownFolder);
        if (std::FILE* maps = std::fopen("/proc/self/maps", "re")) {
            char line[4352];
            while (path.empty() && std::fgets(line, sizeof line, maps)) {
                unsigned long long from = 0, to = 0;
                int name = 0;
                if (std::sscanf(line, "%llx-%llx %*s %*s %*s %*s %n", &from, &to, &name) < 2)
                    continue;
                if (here < from || here >= to || name == 0 || line[name] != '/') continue;
                path = line + name;
                while (!path.empty() && (path.back() == '\n' || path.back() == '\r'))
                    path.pop_back();
            }
            std::fclose(maps);
        }
        if (path.empty() || path[0] != '/') return {};
    }
    auto slash = path.rfind('/');
    return path.substr(0, slash + 1);
}

Module openFrom(const std::string& path) {
    if (::access(path.c_str(), F_OK) != 0) return nullptr;
    return ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
}

}  // namespace

Module loadLibrary(const char* windowsName, bool /*quietErrors*/) {
    if (!windowsName || !*windowsName) return nullptr;
    std::string name = posixLibraryName(windowsName);
    // A name with a folder is the caller's own choice of file and is opened as given.
    if (name.find('/') != std::string::npos) return ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    // A bare name: beside the library first, then in the system's library folders, always by
    // a full path, so that the loader's own search (LD_LIBRARY_PATH, the current directory)
    // never picks the file. Full paths also keep this working where a sanitizer runtime
    // intercepts dlopen and the loader no longer sees which module asked.
    const std::string own = ownFolder();
    if (!own.empty())
        if (Module m = openFrom(own + name)) return m;
    for (const char* folder : platform::kSystemLibraryFolders)
        if (Module m = openFrom(folder + name)) return m;
    return nullptr;
}

void* libraryProc(Module module, const char* name) {
    if (!module || !name) return nullptr;
    return ::dlsym(module, name);
}

void freeLibrary(Module module) {
    if (module) ::dlclose(module);
}

int loadMessageString(Module module, std::uint32_t id, char* buffer, int size) {
    if (!module || !buffer || size <= 0) return 0;
    auto fn = reinterpret_cast<KovMsgLoadStringFn>(::dlsym(module, kKovMsgLoadString));
    if (!fn) return 0;
    int n = fn(id, buffer, size);
    if (n < 0) n = 0;
    if (n > size - 1) n = size - 1;
    buffer[n] = '\0';
    return n;
}

// ----------------------------------------------------------------------------- registry

RegistryStatus readMachineRegistryString(const char* subKey, const char* valueName, char* buffer,
                                         std::uint32_t size) {
    const char* env = std::getenv("DOVOZIR_REGISTRY");
    std::string path = (env && *env) ? env : "/etc/dovozir/registry.reg";
    std::string key = std::string("HKEY_LOCAL_MACHINE\\") + subKey;
    return readRegFileString(path.c_str(), key.c_str(), valueName, buffer, size);
}

bool systemDirectory(char* buffer, std::uint32_t size) {
    // The POSIX counterpart of the Windows system directory for this library's files.
    static const char kDir[] = "/etc/dovozir";
    if (!buffer || size < sizeof kDir) return false;
    std::memcpy(buffer, kDir, sizeof kDir);
    return true;
}

// ----------------------------------------------------------------------------- device

namespace {

// Every open device holds its own reference to the provider that opened it, so that a failed
// open (a second opener of the unshared device, say) releases only what it took and never
// the provider under a device that is still open. A plain table: the library's static
// objects open the device during load, before this file's dynamic initialisers may have run.
struct OpenDevice {
    Device device;
    Module provider;
};
constexpr std::size_t kMaxOpenDevices = 16;
OpenDevice openDevices[kMaxOpenDevices] = {};
std::mutex devicesLock;  // constant-initialised

Module providerOf(Device device) {
    std::lock_guard<std::mutex> guard(devicesLock);
    for (const OpenDevice& d : openDevices)
        if (d.provider && d.device == device) return d.provider;
    return nullptr;
}

bool remember(Device device, Module provider) {
    std::lock_guard<std::mutex> guard(devicesLock);
    for (OpenDevice& d : openDevices)
        if (!d.provider) {
            d = {device, provider};
            return true;
        }
    return false;
}

void forget(Device device) {
    std::lock_guard<std::mutex> guard(devicesLock);
    for (OpenDevice& d : openDevices)
        if (d.provider && d.device == device) d = {};
}

}  // namespace

Device openDevice(const char* windowsName) {
    Module provider = loadLibrary("KOVRDX.DLL", true);
    if (!provider) return kDeviceUnavailable;
    auto open = reinterpret_cast<KovRdxOpenFn>(::dlsym(provider, kKovRdxOpen));
    std::intptr_t h = open ? open(windowsName) : -1;
    if (h == -1 || h == 0) {
        ::dlclose(provider);
        return kDeviceUnavailable;
    }
    if (!remember(h, provider)) {
        auto close = reinterpret_cast<KovRdxCloseFn>(::dlsym(provider, kKovRdxClose));
        if (close) close(h);
        ::dlclose(provider);
        return kDeviceUnavailable;
    }
    return h;
}

bool deviceControl(Device device, std::uint32_t code, const void* input, std::uint32_t inputLength,
                   void* output, std::uint32_t outputLength, std::uint32_t& returned) {
    returned = 0;
    Module provider = providerOf(device);
    if (!provider) return false;
    auto control =
        reinterpret_cast<KovRdxDeviceIoControlFn>(::dlsym(provider, kKovRdxDeviceIoControl));
    if (!control) return false;
    return control(device, code, input, inputLength, output, outputLength, &returned) != 0;
}

void closeDevice(Device device) {
    Module provider = providerOf(device);
    if (!provider) return;
    auto close = reinterpret_cast<KovRdxCloseFn>(::dlsym(provider, kKovRdxClose));
    if (close) close(device);
    forget(device);
    ::dlclose(provider);
}

const char* deviceSubstituteLibrary() {
    // The device itself is the user-space provider: there is nothing further to fall back on.
    return nullptr;
}

// ----------------------------------------------------------------------------- process

void exitProcess(int status) {
    ::_exit(status);
}

}  // namespace platform
