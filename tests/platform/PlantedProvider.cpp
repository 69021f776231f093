// A library that someone has planted under a provider's name: loading it runs its start-up
// code, which leaves a marker file beside it ("<its own path>.ran"). It also answers like a
// platform library that says "Windows NT", which would move the bag if it were believed.
#include <cstdio>
#include <string>

#if defined(_WIN32)
#include <windows.h>

extern "C" __declspec(dllexport) int __stdcall IsWinNT() {
    return 1;
}

BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        char path[MAX_PATH];
        DWORD n = GetModuleFileNameA(self, path, MAX_PATH);
        if (n > 0 && n < MAX_PATH) {
            std::string marker = std::string(path, n) + ".ran";
            HANDLE h = CreateFileA(marker.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
            if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
        }
    }
    return TRUE;
}

#else
#include <dlfcn.h>

extern "C" __attribute__((visibility("default"))) int IsWinNT() {
    return 1;
}

namespace {
__attribute__((constructor)) void planted() {
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(&planted), &info) == 0 || !info.dli_fname) return;
    if (std::FILE* f = std::fopen((std::string(info.dli_fname) + ".ran").c_str(), "w"))
        std::fclose(f);
}
}  // namespace
#endif
