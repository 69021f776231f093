#include "host/system/HostModule.h"

#include <cctype>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace host {

Module::~Module() {
    close();
}

Module::Module(Module&& other) noexcept : handle_(other.handle_) {
    other.handle_ = nullptr;
}

Module& Module::operator=(Module&& other) noexcept {
    if (this != &other) {
        close();
        handle_ = other.handle_;
        other.handle_ = nullptr;
    }
    return *this;
}

Module Module::load(const std::string& path, std::string& error) {
    Module m;
#if defined(_WIN32)
    UINT old = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    HMODULE h = LoadLibraryA(path.c_str());
    DWORD code = GetLastError();
    SetErrorMode(old);
    if (!h) {
        char text[512] = {};
        DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, code, 0, text, sizeof text, nullptr);
        std::string reason(text, n);
        while (!reason.empty() && std::isspace(static_cast<unsigned char>(reason.back())))
            reason.pop_back();
        error = "LoadLibraryA failed with error " + std::to_string(code) +
                (reason.empty() ? std::string() : " (" + reason + ")");
        return m;
    }
    m.handle_ = reinterpret_cast<void*>(h);
#else
    void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!h) {
        const char* reason = dlerror();
        error = reason ? reason : "dlopen failed";
        return m;
    }
    m.handle_ = h;
#endif
    return m;
}

void* Module::symbol(const char* name) const {
    if (!handle_) return nullptr;
#if defined(_WIN32)
    return reinterpret_cast<void*>(GetProcAddress(reinterpret_cast<HMODULE>(handle_), name));
#else
    return dlsym(handle_, name);
#endif
}

void Module::close() {
    if (!handle_) return;
#if defined(_WIN32)
    FreeLibrary(reinterpret_cast<HMODULE>(handle_));
#else
    dlclose(handle_);
#endif
    handle_ = nullptr;
}

}  // namespace host
