// Entry points of the POSIX providers that stand where Windows has a resource library or a
// kernel driver. Shared by the library's POSIX backend and by the providers themselves.
#pragma once

#include <cstdint>

extern "C" {

// libkovmsg32.so: LoadStringA's meaning for the message table. Copies at most size - 1
// characters and a NUL; returns the number of characters copied, 0 for a missing message.
using KovMsgLoadStringFn = int (*)(std::uint32_t id, char* buffer, int size);
inline constexpr const char* kKovMsgLoadString = "KovMsgLoadString";

// libkovrdx.so: the user-space stand-in for the device \\.\KOVRDX, with the meaning of
// CreateFileA (a handle, -1 on failure), DeviceIoControl (non-zero on success) and
// CloseHandle.
using KovRdxOpenFn = std::intptr_t (*)(const char* deviceName);
using KovRdxDeviceIoControlFn = int (*)(std::intptr_t handle, std::uint32_t code, const void* input,
                                        std::uint32_t inputLength, void* output,
                                        std::uint32_t outputLength, std::uint32_t* returned);
using KovRdxCloseFn = int (*)(std::intptr_t handle);
inline constexpr const char* kKovRdxOpen = "KovRdxOpen";
inline constexpr const char* kKovRdxDeviceIoControl = "KovRdxDeviceIoControl";
inline constexpr const char* kKovRdxClose = "KovRdxClose";
}
