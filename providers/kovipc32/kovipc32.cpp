// KOVIPC32.DLL: IsWinNT, true on a Windows NT system (platform id VER_PLATFORM_WIN32_NT),
// false on the other 32-bit Windows systems. Exported undecorated, __stdcall, no arguments.
#include <windows.h>

extern "C" int __stdcall IsWinNT(void) {
    OSVERSIONINFOA info;
    ZeroMemory(&info, sizeof info);
    info.dwOSVersionInfoSize = sizeof info;
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#endif
    BOOL ok = GetVersionExA(&info);
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
    return ok && info.dwPlatformId == VER_PLATFORM_WIN32_NT ? 1 : 0;
}

BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) {
    return TRUE;
}
