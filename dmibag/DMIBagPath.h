// Where the agent's DMI bag file is.
#pragma once

#include <cstdint>

namespace dmibagpath {

inline constexpr std::uint32_t kPathSize = 256;            // the path buffer, NUL included
inline constexpr std::uint32_t kRegistryValueSize = 256;   // at most this many value bytes
inline constexpr std::uint32_t kSystemDirectorySize = 64;  // GetSystemDirectoryA's buffer
inline constexpr const char* kRegistryKey = "SOFTWARE\\QXR\\PVL\\Parameters";
inline constexpr const char* kRegistryValue = "DMIPATH";
inline constexpr const char* kPlatformLibrary = "KOVIPC32.DLL";
inline constexpr const char* kIsWinNT = "IsWinNT";
#if defined(_WIN32)
inline constexpr const char* kJoinFormat = "%s\\%s";
#else
inline constexpr const char* kJoinFormat = "%s/%s";
#endif

enum class Source {
    RegistryValue,    // "<DMIPATH><sep><name>"
    BareName,         // key present without the value, or not Windows NT
    SystemDirectory,  // key missing on Windows NT: "<system directory><sep><name>"
    Refused,          // the joined path does not fit the buffer: no path
};

// Fills `path` (kPathSize bytes) and says where it came from. Refused: `path` is empty.
// - HKLM\SOFTWARE\QXR\PVL\Parameters present with a string value DMIPATH: the value, the
//   separator and the name; present without it: the bare name;
// - key missing: if IsWinNT() of KOVIPC32.DLL (bound at run time on Windows; a missing
//   library or entry point counts as "not Windows NT", and other systems never load it and
//   are not Windows NT) is true, the system directory (read into a
//   64-byte buffer), the separator and the name; otherwise the bare name.
// A DMIPATH value that does not fit its 256-byte buffer or holds a NUL before its end, a
// joined path longer than 255 bytes, or a system directory that does not fit its 64-byte
// buffer, is refused rather than shortened or passed over: the bag is then not opened at all, and
// the DMI writes of that call are lost without a report, like those of a call that finds the file
// held by another.
Source locateBagFile(const char* fileName, char* path);

// IsWinNT() of KOVIPC32.DLL; false when the library or its entry point is missing, and
// always false (nothing loaded) on systems other than Windows.
bool isWindowsNT();

}  // namespace dmibagpath
