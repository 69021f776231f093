#include "tests/support/LoadedLibrary.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include "tests/support/TestEnvironment.h"

namespace testsupport {

std::string LoadedLibrary::defaultPath() {
#if defined(_WIN32)
    return joinPath(binDir(), "dovozir.dll");
#else
    return joinPath(binDir(), "libdovozir.so");
#endif
}

LoadedLibrary::LoadedLibrary(const std::string& path) {
#if defined(_WIN32)
    module_ = LoadLibraryA(path.c_str());
    if (!module_) error_ = "LoadLibraryA failed for " + path;
#else
    module_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module_) error_ = dlerror();
#endif
    if (!module_) return;
    complete_ = true;
    auto need = [&](auto& fn, const char* name) {
        fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(symbol(name));
        if (!fn) {
            complete_ = false;
            error_ += std::string("missing export ") + name + "; ";
        }
    };
    need(exports_.Init, "VUZI_Init");
    need(exports_.FlagDMIInits, "VUZI_FlagDMIInits");
    need(exports_.DMIInit, "VUZI_DMIInit");
    need(exports_.Close, "VUZI_Close");
    need(exports_.NumGatherers, "VUZI_NumGatherers");
    need(exports_.Name, "VUZI_Name");
    need(exports_.Update, "VUZI_Update");
    need(exports_.FlagDMIUpdates, "VUZI_FlagDMIUpdates");
    need(exports_.DMIUpdate, "VUZI_DMIUpdate");
    need(exports_.GetDataBufLen, "VUZI_GetDataBufLen");
    need(exports_.GetUniquePacketID, "VUZI_GetUniquePacketID");
    need(exports_.FillDataBuf, "VUZI_FillDataBuf");
    need(exports_.FillDMIInfo, "VUZI_FillDMIInfo");
    need(exports_.Print, "VUZI_Print");
    need(exports_.FlagDMIRefresh, "VUZI_FlagDMIRefresh");
}

LoadedLibrary::~LoadedLibrary() {
    if (!module_) return;
#if defined(_WIN32)
    FreeLibrary(static_cast<HMODULE>(module_));
#else
    dlclose(module_);
#endif
}

void* LoadedLibrary::symbol(const char* name) const {
    if (!module_) return nullptr;
#if defined(_WIN32)
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(module_), name));
#else
    return dlsym(module_, name);
#endif
}

}  // namespace testsupport
