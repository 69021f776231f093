// The one narrow interface between the library and the operating system.
//
// Everything the library needs from the system (files, a recursive mutex, run-time
// libraries, message text, the registry, the hardware-access device, process exit) goes
// through these functions. There is a Win32 backend and a POSIX backend, chosen at build
// time; no other file of the library includes <windows.h> or POSIX headers.
#pragma once

#include <cstdint>

#include "platform/RegistryStatus.h"

namespace platform {

// ---------------------------------------------------------------------------------------
// Files
// ---------------------------------------------------------------------------------------

using FileHandle = std::intptr_t;
inline constexpr FileHandle kInvalidFile = -1;

enum class OpenStatus {
    Opened,   // the handle is valid
    Missing,  // no file exists under the path
    Held,     // the file is there but another opener holds it now: it may be free later
    Failed,   // the file exists (or may exist) but cannot be used: denied, not a file we own
};

// Opens an existing file. Read-write: read and write access, no sharing with any other
// opener (in this process or another). Read-only: read access, other readers allowed,
// writers refused. Only a regular file reached without a link is opened (never a symbolic
// link, a reparse point, a directory, a device or a FIFO: those are Failed, untouched);
// read-write also needs the file to have a single name (no hard link) and, where files have
// owners, to belong to the process's effective user or to the system's administrator.
OpenStatus openExistingFile(const char* path, bool readOnly, FileHandle& handle);

// Creates a file that does not exist yet, read-write with no sharing, readable by all and
// writable by its owner (0644 less the umask). Never truncates or replaces an existing file
// or follows a link: when anything stands under the name the call fails.
FileHandle createNewFile(const char* path);

// Positioned transfers. `done` receives the number of bytes moved; the result is false when
// the system call itself failed.
bool readFileAt(FileHandle handle, std::uint32_t offset, void* buffer, std::uint32_t length,
                std::uint32_t& done);
bool writeFileAt(FileHandle handle, std::uint32_t offset, const void* data, std::uint32_t length,
                 std::uint32_t& done);
bool fileSize(FileHandle handle, std::uint32_t& size);
bool setFileSize(FileHandle handle, std::uint32_t size);
bool flushFile(FileHandle handle);
void closeFile(FileHandle handle);

// ---------------------------------------------------------------------------------------
// Recursive mutex, private to the process
// ---------------------------------------------------------------------------------------

struct Mutex;
Mutex* createMutex();  // null when it cannot be created
bool acquireMutex(Mutex* mutex);
void releaseMutex(Mutex* mutex);
void destroyMutex(Mutex* mutex);

// ---------------------------------------------------------------------------------------
// Run-time libraries
// ---------------------------------------------------------------------------------------

using Module = void*;

// Loads a library by its Windows file name ("KOVSYS32.DLL"); the POSIX backend maps it to
// the platform's own name ("libkovsys32.so"). A bare name is looked for only in trusted
// folders, each by a full path: first the folder of the module that holds the library
// (dovozir.dll, libdovozir.so), then the system's own library folders (Windows: the system
// directory; POSIX: /usr/local/lib, /usr/lib, /lib and their multiarch folders). Never the
// current directory, PATH or LD_LIBRARY_PATH, where anyone may plant a file of that name. A
// name that holds a folder is opened as given. With `quietErrors` the process error mode is
// set to fail critical errors and show no open-file error box for the call, and put back
// afterwards.
Module loadLibrary(const char* windowsName, bool quietErrors);
void* libraryProc(Module module, const char* name);
void freeLibrary(Module module);

// Reads string resource `id` of a message library into `buffer` (`size` characters, the
// NUL included), with the meaning of LoadStringA: the number of characters copied, 0 when
// there is no such message; a longer text is cut to size - 1 characters.
int loadMessageString(Module module, std::uint32_t id, char* buffer, int size);

// ---------------------------------------------------------------------------------------
// Registry and system directory
// ---------------------------------------------------------------------------------------

// Reads a string value under HKEY_LOCAL_MACHINE\<subKey>. At most `size` bytes are written to
// `buffer`; the caller passes a zero-filled buffer and reserves room for a NUL itself.
RegistryStatus readMachineRegistryString(const char* subKey, const char* valueName, char* buffer,
                                         std::uint32_t size);

// The system directory into a buffer of `size` bytes; false when it does not fit or fails.
bool systemDirectory(char* buffer, std::uint32_t size);

// ---------------------------------------------------------------------------------------
// The hardware-access device
// ---------------------------------------------------------------------------------------

using Device = std::intptr_t;
inline constexpr Device kDeviceNotOpened = 0;
inline constexpr Device kDeviceUnavailable = -1;

// Opens the device named in Windows form ("\\\\.\\KOVRDX") for reading and writing with no
// sharing; kDeviceUnavailable when it cannot be opened.
Device openDevice(const char* windowsName);
bool deviceControl(Device device, std::uint32_t code, const void* input, std::uint32_t inputLength,
                   void* output, std::uint32_t outputLength, std::uint32_t& returned);
void closeDevice(Device device);

// The user-space library that stands in for the device where the device itself cannot be
// opened, by its Windows file name; null where opening the device already goes through such a
// library (the POSIX backend's libkovrdx.so).
const char* deviceSubstituteLibrary();

// ---------------------------------------------------------------------------------------
// Process
// ---------------------------------------------------------------------------------------

[[noreturn]] void exitProcess(int status);

}  // namespace platform
