// The trusted folders in which a provider given by a bare file name is looked for, after
// the folder of the module that holds the library: the system's own library folders, fixed
// and absolute. No relative or empty element of a search path is ever used. The library's
// loader (platform::loadLibrary) and the host's check of what the library will find read
// the same list.
#pragma once

namespace platform {

#if !defined(_WIN32)
#if defined(__x86_64__)
#define DOVOZIR_MULTIARCH "x86_64-linux-gnu"
#elif defined(__i386__)
#define DOVOZIR_MULTIARCH "i386-linux-gnu"
#elif defined(__aarch64__)
#define DOVOZIR_MULTIARCH "aarch64-linux-gnu"
#endif

// Each with its trailing '/'.
inline constexpr const char* kSystemLibraryFolders[] = {
#if defined(DOVOZIR_MULTIARCH)
    "/usr/local/lib/" DOVOZIR_MULTIARCH "/",
#endif
    "/usr/local/lib/",
#if defined(DOVOZIR_MULTIARCH)
    "/usr/lib/" DOVOZIR_MULTIARCH "/",
    "/lib/" DOVOZIR_MULTIARCH "/",
#endif
    "/usr/lib/",
    "/lib/",
};
#undef DOVOZIR_MULTIARCH
#endif

}  // namespace platform
