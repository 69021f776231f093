// Win32 backend of the platform layer: the kernel and registry calls themselves.
#include <windows.h>

#include <cstring>

#include "platform/FileOperations.h"
#include "platform/Platform.h"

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

OpenStatus openExistingFile(const char* path, bool readOnly, FileHandle& handle) {
    if (const FileOperations* t = fileOperations()) return t->openExisting(path, readOnly, handle);
    HANDLE h = CreateFileA(path, readOnly ? GENERIC_READ : (GENERIC_READ | GENERIC_WRITE),
                           readOnly ? FILE_SHARE_READ : 0, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_RANDOM_ACCESS, nullptr);
    handle = fromHandle(h);
    if (h != INVALID_HANDLE_VALUE) return OpenStatus::Opened;
    DWORD e = GetLastError();
    return (e == ERROR_FILE_NOT_FOUND) ? OpenStatus::Missing : OpenStatus::Failed;
}

FileHandle createNewFile(const char* path) {
    if (const FileOperations* t = fileOperations()) return t->createNew(path);
    HANDLE h = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_RANDOM_ACCESS, nullptr);
    return fromHandle(h);
}

bool readFileAt(FileHandle handle, std::uint32_t offset, void* buffer, std::uint32_t length,
                std::uint32_t& done) {
    if (const FileOperations* t = fileOperations())
        return t->readAt(handle, offset, buffer, length, done);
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
    if (const FileOperations* t = fileOperations())
        return t->writeAt(handle, offset, data, length, done);
    done = 0;
    HANDLE h = toHandle(handle);
    if (!seekTo(h, offset)) return false;
    DWORD put = 0;
    BOOL ok = WriteFile(h, data, length, &put, nullptr);
    done = put;
    return ok != 0;
}

bool fileSize(FileHandle handle, std::uint32_t& size) {
    if (const FileOperations* t = fileOperations()) return t->size(handle, size);
    DWORD high = 0;
    DWORD low = GetFileSize(toHandle(handle), &high);
    if (low == INVALID_FILE_SIZE && GetLastError() != NO_ERROR) return false;
    if (high != 0) return false;
    size = low;
    return true;
}

bool setFileSize(FileHandle handle, std::uint32_t size) {
    if (const FileOperations* t = fileOperations()) return t->setSize(handle, size);
    HANDLE h = toHandle(handle);
    return seekTo(h, size) && SetEndOfFile(h) != 0;
}

bool flushFile(FileHandle handle) {
    if (const FileOperations* t = fileOperations()) return t->flush(handle);
    return FlushFileBuffers(toHandle(handle)) != 0;
}

void closeFile(FileHandle handle) {
    if (const FileOperations* t = fileOperations()) return t->close(handle);
    if (handle != kInvalidFile) CloseHandle(toHandle(handle));
}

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

Module loadLibrary(const char* windowsName, bool quietErrors) {
    if (!windowsName) return nullptr;
    if (!quietErrors) return LoadLibraryA(windowsName);
    UINT previous = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    HMODULE m = LoadLibraryA(windowsName);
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
    return r == ERROR_SUCCESS ? RegistryStatus::Found : RegistryStatus::ValueMissing;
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
