// Win32 backend of the platform layer: the kernel and registry calls themselves.
#include <windows.h>

#include <cstring>
#include <string>

#include "platform/Platform.h"
#include "platform/SystemFiles.h"

namespace platform {

namespace {
HANDLE toHandle(FileHandle h) {
    return reinterpret_cast<HANDLE>(h);
}
FileHandle fromHandle(HANDLE h) {
    return h == INVALID_HANDLE_VALUE ? kInvalidFile : reinterpret_cast<FileHandle>(h);
}
bool seekTo(HANDLE h, std::uint32_t offset) {
    // Offsets stay below 4 GB: the high part is always 0.
    LONG high = 0;
    DWORD r = SetFilePointer(h, static_cast<LONG>(offset), &high, FILE_BEGIN);
    return !(r == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR);
}
}  // namespace

// ----------------------------------------------------------------------------- files

namespace os {

OpenStatus openExistingFile(const char* path, bool readOnly, FileHandle& handle) {
    handle = kInvalidFile;
    // A reparse point (a symbolic link, a junction) is opened as itself, not followed, and
    // then refused below like everything else that is not a plain file of one name.
    HANDLE h = CreateFileA(
        path, readOnly ? GENERIC_READ : (GENERIC_READ | GENERIC_WRITE),
        readOnly ? FILE_SHARE_READ : 0, nullptr, OPEN_EXISTING,
        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_RANDOM_ACCESS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        switch (GetLastError()) {
            case ERROR_FILE_NOT_FOUND:
                return OpenStatus::Missing;
            case ERROR_SHARING_VIOLATION:
            case ERROR_LOCK_VIOLATION:
                return OpenStatus::Held;
            default:
                return OpenStatus::Failed;
        }
    }
    BY_HANDLE_FILE_INFORMATION info{};
    const DWORD unwanted =
        FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE;
    if (GetFileType(h) != FILE_TYPE_DISK || !GetFileInformationByHandle(h, &info) ||
        (info.dwFileAttributes & unwanted) != 0 || (!readOnly && info.nNumberOfLinks != 1)) {
        CloseHandle(h);
        return OpenStatus::Failed;
    }
    handle = fromHandle(h);
    return OpenStatus::Opened;
}

FileHandle createNewFile(const char* path) {
    HANDLE h = CreateFileA(
        path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_RANDOM_ACCESS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    return fromHandle(h);
}

bool readFileAt(FileHandle handle, std::uint32_t offset, void* buffer, std::uint32_t length,
                std::uint32_t& done) {
    done = 0;
    HANDLE h = toHandle(handle);
    if (!seekTo(h, offset)) return false;
    DWORD got = 0;
    BOOL ok = ReadFile(h, buffer, length, &got, nullptr);
    done = got;
    return ok != 0;
}

bool writeFileAt(FileHandle handle, std::uint32_t offset, const void* data, std::uint32_t length,
                 std::uint32_t& done) {
    done = 0;
    HANDLE h = toHandle(handle);
    if (!seekTo(h, offset)) return false;
    DWORD put = 0;
    BOOL ok = WriteFile(h, data, length, &put, nullptr);
    done = put;
    return ok != 0;
}

bool fileSize(FileHandle handle, std::uint32_t& size) {
    DWORD high = 0;
    DWORD low = GetFileSize(toHandle(handle), &high);
    if (low == INVALID_FILE_SIZE && GetLastError() != NO_ERROR) return false;
    if (high != 0) return false;
    size = low;
    return true;
}

bool setFileSize(FileHandle handle, std::uint32_t size) {
    HANDLE h = toHandle(handle);
    return seekTo(h, size) && SetEndOfFile(h) != 0;
}

bool flushFile(FileHandle handle) {
    return FlushFileBuffers(toHandle(handle)) != 0;
}

void closeFile(FileHandle handle) {
    if (handle != kInvalidFile) CloseHandle(toHandle(handle));
}

}  // namespace os

// ----------------------------------------------------------------------------- mutex

struct Mutex {
    HANDLE h;
};

Mutex* createMutex() {
    HANDLE h = CreateMutexA(nullptr, FALSE, nullptr);
    if (!h) return nullptr;
    return new Mutex{h};
}
bool acquireMutex(Mutex* mutex) {
    if (!mutex) return false;
    return WaitForSingleObject(mutex->h, INFINITE) == WAIT_OBJECT_0;
}
void releaseMutex(Mutex* mutex) {
    if (mutex) ReleaseMutex(mutex->h);
}
void destroyMutex(Mutex* mutex) {
    if (!mutex) return;
    CloseHandle(mutex->h);
    delete mutex;
}

// ----------------------------------------------------------------------------- libraries

namespace {

// The folder of the module that holds this code (dovozir.dll, or a program linking the
// library statically), with a trailing backslash; empty when it cannot be told.
std::string ownFolder() {
    HMODULE self = nullptr;
    if (!GetModuleHandleExA(
            GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
            reinterpret_cast<LPCSTR>(&ownFolder), &self))
        return {};
    std::string path(MAX_PATH, '\0');
    for (;;) {
        DWORD n = GetModuleFileNameA(self, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0) return {};
        if (n < path.size()) {
            path.resize(n);
            break;
        }
        if (path.size() >= 32768) return {};
        path.resize(path.size() * 2);
    }
    auto slash = path.find_last_of("\\/");
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string systemFolder() {
    char buffer[MAX_PATH + 1] = {};
    UINT n = GetSystemDirectoryA(buffer, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return {};
    std::string dir(buffer, n);
    if (dir.back() != '\\') dir.push_back('\\');
    return dir;
}

bool hasFolder(const char* name) {
    return std::strchr(name, '\\') || std::strchr(name, '/') || std::strchr(name, ':');
}

// A bare name is loaded from the folder of this module, then from the system directory,
// each by its full path: never from the current directory or PATH, where anyone may plant
// a file of that name. A name with a folder is the caller's own choice of file.
HMODULE loadTrusted(const char* name) {
    if (hasFolder(name)) return LoadLibraryExA(name, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    for (const std::string& folder : {ownFolder(), systemFolder()}) {
        if (folder.empty()) continue;
        const std::string path = folder + name;
        if (GetFileAttributesA(path.c_str()) == INVALID_FILE_ATTRIBUTES) continue;
        // The altered search looks for the library's own imports beside it, not beside the
        // program or in the current directory first.
        if (HMODULE m = LoadLibraryExA(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH))
            return m;
    }
    return nullptr;
}

}  // namespace

Module loadLibrary(const char* windowsName, bool quietErrors) {
    if (!windowsName || !*windowsName) return nullptr;
    if (!quietErrors) return loadTrusted(windowsName);
    UINT previous = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    HMODULE m = loadTrusted(windowsName);
    SetErrorMode(previous);
    return m;
}

void* libraryProc(Module module, const char* name) {
    if (!module || !name) return nullptr;
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(module), name));
}

void freeLibrary(Module module) {
    if (module) FreeLibrary(static_cast<HMODULE>(module));
}

int loadMessageString(Module module, std::uint32_t id, char* buffer, int size) {
    if (!buffer || size <= 0) return 0;
    return LoadStringA(static_cast<HMODULE>(module), id, buffer, size);
}

// ----------------------------------------------------------------------------- registry

RegistryStatus readMachineRegistryString(const char* subKey, const char* valueName, char* buffer,
                                         std::uint32_t size) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, subKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return RegistryStatus::KeyMissing;
    DWORD type = 0;
    DWORD bytes = size;
    LONG r =
        RegQueryValueExA(key, valueName, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &bytes);
    RegCloseKey(key);
    // Longer than the buffer: refused whole, never taken for a missing value.
    if (r == ERROR_MORE_DATA) return RegistryStatus::Unusable;
    if (r != ERROR_SUCCESS) return RegistryStatus::ValueMissing;
    // The data may end with its NUL; one before that would cut the text short.
    DWORD text = bytes;
    if (text > 0 && buffer[text - 1] == '\0') --text;
    if (std::memchr(buffer, 0, text) != nullptr) return RegistryStatus::Unusable;
    return RegistryStatus::Found;
}

bool systemDirectory(char* buffer, std::uint32_t size) {
    UINT n = GetSystemDirectoryA(buffer, size);
    return n != 0 && n < size;
}

// ----------------------------------------------------------------------------- device

Device openDevice(const char* windowsName) {
    HANDLE h = CreateFileA(windowsName, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return kDeviceUnavailable;
    return reinterpret_cast<Device>(h);
}

bool deviceControl(Device device, std::uint32_t code, const void* input, std::uint32_t inputLength,
                   void* output, std::uint32_t outputLength, std::uint32_t& returned) {
    DWORD got = 0;
    BOOL ok = DeviceIoControl(reinterpret_cast<HANDLE>(device), code, const_cast<void*>(input),
                              inputLength, output, outputLength, &got, nullptr);
    returned = got;
    return ok != 0;
}

void closeDevice(Device device) {
    CloseHandle(reinterpret_cast<HANDLE>(device));
}

const char* deviceSubstituteLibrary() {
    // No kernel driver is installed on most systems: the configuration manager's view of PCI.
    return "KOVRDX.DLL";
}

// ----------------------------------------------------------------------------- process

void exitProcess(int status) {
    ExitProcess(static_cast<UINT>(status));
}

}  // namespace platform
