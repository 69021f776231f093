// Entry points of the providers that stand where Windows has a resource library or a kernel
// driver. Shared by the library, the providers themselves and the host.
#pragma once

#include <cstdint>

extern "C" {

// libkovmsg32.so: LoadStringA's meaning for the message table. Copies at most size - 1
// characters and a NUL; returns the number of characters copied, 0 for a missing message.
using KovMsgLoadStringFn = int (*)(std::uint32_t id, char* buffer, int size);
inline constexpr const char* kKovMsgLoadString = "KovMsgLoadString";

// libkovrdx.so, and KOVRDX.DLL where \\.\KOVRDX cannot be opened: the user-space stand-in
// for the device, with the meaning of CreateFileA (a handle, -1 on failure), DeviceIoControl
// (non-zero on success) and CloseHandle. Plain C calls on both systems.
using KovRdxOpenFn = std::intptr_t (*)(const char* deviceName);
using KovRdxDeviceIoControlFn = int (*)(std::intptr_t handle, std::uint32_t code, const void* input,
                                        std::uint32_t inputLength, void* output,
                                        std::uint32_t outputLength, std::uint32_t* returned);
using KovRdxCloseFn = int (*)(std::intptr_t handle);
inline constexpr const char* kKovRdxOpen = "KovRdxOpen";
inline constexpr const char* kKovRdxDeviceIoControl = "KovRdxDeviceIoControl";
inline constexpr const char* kKovRdxClose = "KovRdxClose";

// Which source answers the device while it is open, for a reader that wants to say where its
// PCI data comes from: one of the kRdxSource* kinds; `detail` (when not null) receives the
// file the source reads, or "", cut to `size` characters with the NUL. Not used by the library.
using KovRdxSourceFn = std::uint32_t (*)(char* detail, std::uint32_t size);
inline constexpr const char* kKovRdxSource = "KovRdxSource";
inline constexpr std::uint32_t kRdxSourceNone = 0;            // the device is not open
inline constexpr std::uint32_t kRdxSourceConfigSpace = 1;     // the real configuration space
inline constexpr std::uint32_t kRdxSourceMachineFile = 2;     // a machine file
inline constexpr std::uint32_t kRdxSourcePciDump = 3;         // a dump of configuration space
inline constexpr std::uint32_t kRdxSourceCfgmgr = 4;          // emulated headers, live
inline constexpr std::uint32_t kRdxSourceCfgmgrRecorded = 5;  // emulated headers, recorded
}
