#include "dmibag/DMIBagPath.h"

#include <cstdio>
#include <cstring>

#include "base/CallingConvention.h"
#include "platform/Platform.h"

namespace dmibagpath {

namespace {
using IsWinNTFn = int(DOVOZIR_STDCALL*)(void);

// "<dir><sep><name>" into `path`; false (and an empty path) when it does not fit.
bool join(char* path, const char* dir, const char* name) {
    int n = std::snprintf(path, kPathSize, kJoinFormat, dir, name);
    if (n < 0 || static_cast<std::uint32_t>(n) >= kPathSize) {
        path[0] = '\0';
        return false;
    }
    return true;
}

bool bare(char* path, const char* name) {
    std::size_t n = std::strlen(name);
    if (n >= kPathSize) {
        path[0] = '\0';
        return false;
    }
    std::memcpy(path, name, n + 1);
    return true;
}
}  // namespace

bool isWindowsNT() {
#if !defined(_WIN32)
    // Only Windows has a platform library to ask; elsewhere nothing is loaded for it, so no
    // file under that name can move the bag.
    return false;
#else
    platform::Module module = platform::loadLibrary(kPlatformLibrary, true);
    if (!module) return false;
    auto fn = reinterpret_cast<IsWinNTFn>(platform::libraryProc(module, kIsWinNT));
    bool nt = fn && fn() != 0;
    platform::freeLibrary(module);
    return nt;
#endif
}

Source locateBagFile(const char* fileName, char* path) {
    path[0] = '\0';
    const char* name = fileName ? fileName : "";
    // One byte more than the value may fill, so that the text always ends.
    char value[kRegistryValueSize + 1] = {};
    switch (platform::readMachineRegistryString(kRegistryKey, kRegistryValue, value,
                                                kRegistryValueSize)) {
        case platform::RegistryStatus::Found:
            return join(path, value, name) ? Source::RegistryValue : Source::Refused;
        case platform::RegistryStatus::ValueMissing:
            return bare(path, name) ? Source::BareName : Source::Refused;
        case platform::RegistryStatus::Unusable:
            // Longer than a path may be, or cut by a NUL: any place made of it, or the
            // current directory in its stead, is not the place it names.
            return Source::Refused;
        case platform::RegistryStatus::KeyMissing:
            break;
    }
    if (isWindowsNT()) {
        char directory[kSystemDirectorySize] = {};
        if (!platform::systemDirectory(directory, kSystemDirectorySize)) return Source::Refused;
        return join(path, directory, name) ? Source::SystemDirectory : Source::Refused;
    }
    return bare(path, name) ? Source::BareName : Source::Refused;
}

}  // namespace dmibagpath
