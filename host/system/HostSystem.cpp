#include "host/system/HostSystem.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "base/CallingConvention.h"
#include "platform/ProviderAbi.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <link.h>

#include "platform/RegFile.h"
#endif

namespace host {

namespace {

#if !defined(_WIN32)
// "KOVMSG32.DLL" -> "libkovmsg32.so", the name the library's POSIX build uses.
std::string posixName(const std::string& windowsName) {
    std::string base = windowsName;
    std::transform(base.begin(), base.end(), base.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (base.size() > 4 && base.compare(base.size() - 4, 4, ".dll") == 0)
        base.resize(base.size() - 4);
    return "lib" + base + ".so";
}
#endif

// Loads a companion library the way the library itself would find it.
void* openCompanion(const std::string& windowsName, const std::string& libraryDir) {
#if defined(_WIN32)
    (void)libraryDir;
    UINT old = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    HMODULE m = LoadLibraryA(windowsName.c_str());
    SetErrorMode(old);
    return reinterpret_cast<void*>(m);
#else
    std::string name = posixName(windowsName);
    if (!libraryDir.empty()) {
        std::string beside = (std::filesystem::path(libraryDir) / name).string();
        if (void* h = dlopen(beside.c_str(), RTLD_NOW | RTLD_LOCAL)) return h;
    }
    void* h = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!h) return nullptr;
    // The host's own run path is searched for a bare name the host opens, but not for one
    // the library opens: what only the host would find there does not count.
    struct link_map* map = nullptr;
    std::error_code ec;
    if (dlinfo(h, RTLD_DI_LINKMAP, &map) == 0 && map && map->l_name) {
        auto from =
            std::filesystem::weakly_canonical(std::filesystem::path(map->l_name).parent_path(), ec);
        auto hostDir = std::filesystem::weakly_canonical(programDirectory(), ec);
        auto libDir = std::filesystem::weakly_canonical(libraryDir, ec);
        if (from == hostDir && from != libDir) {
            dlclose(h);
            return nullptr;
        }
    }
    return h;
#endif
}

void closeCompanion(void* handle) {
    if (!handle) return;
#if defined(_WIN32)
    FreeLibrary(reinterpret_cast<HMODULE>(handle));
#else
    dlclose(handle);
#endif
}

}  // namespace

void setEnvironment(const std::string& name, const std::string& value) {
#if defined(_WIN32)
    SetEnvironmentVariableA(name.c_str(), value.c_str());
    _putenv_s(name.c_str(), value.c_str());
#else
    ::setenv(name.c_str(), value.c_str(), 1);
#endif
}

std::string programDirectory() {
#if defined(_WIN32)
    std::vector<char> buffer(MAX_PATH);
    for (;;) {
        DWORD n = GetModuleFileNameA(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) return ".";
        if (n < buffer.size()) {
            std::string path(buffer.data(), n);
            auto slash = path.find_last_of("\\/");
            return slash == std::string::npos ? "." : path.substr(0, slash);
        }
        buffer.resize(buffer.size() * 2);
    }
#else
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return ".";
    return exe.parent_path().string();
#endif
}

std::string defaultLibraryFileName() {
#if defined(_WIN32)
    return "dovozir.dll";
#else
    return "libdovozir.so";
#endif
}

char pathSeparator() {
#if defined(_WIN32)
    return '\\';
#else
    return '/';
#endif
}

platform::RegistryStatus readMachineString(const std::string& subKey, const std::string& valueName,
                                           std::string& value, std::string& where) {
    // The library reads at most 256 bytes into a zero-filled buffer; so does the host.
    constexpr std::uint32_t kValueBufferSize = 256;
    char buffer[kValueBufferSize + 1] = {};
    value.clear();
#if defined(_WIN32)
    where = "the registry key HKEY_LOCAL_MACHINE\\" + subKey;
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, subKey.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return platform::RegistryStatus::KeyMissing;
    DWORD type = 0;
    DWORD bytes = kValueBufferSize;
    LONG r = RegQueryValueExA(key, valueName.c_str(), nullptr, &type,
                              reinterpret_cast<BYTE*>(buffer), &bytes);
    RegCloseKey(key);
    if (r != ERROR_SUCCESS) return platform::RegistryStatus::ValueMissing;
    value = buffer;
    return platform::RegistryStatus::Found;
#else
    const char* env = std::getenv("DOVOZIR_REGISTRY");
    std::string file = (env && *env) ? env : "/etc/dovozir/registry.reg";
    where = "the key HKEY_LOCAL_MACHINE\\" + subKey + " of the registry file " + file;
    std::string fullKey = "HKEY_LOCAL_MACHINE\\" + subKey;
    const platform::RegistryStatus status = platform::readRegFileString(
        file.c_str(), fullKey.c_str(), valueName.c_str(), buffer, kValueBufferSize);
    if (status == platform::RegistryStatus::Found) value = buffer;
    return status;
#endif
}

std::string systemDirectory() {
#if defined(_WIN32)
    char buffer[MAX_PATH + 1] = {};
    UINT n = GetSystemDirectoryA(buffer, MAX_PATH);
    return (n == 0 || n >= MAX_PATH) ? std::string() : std::string(buffer, n);
#else
    return "/etc/dovozir";
#endif
}

bool companionLoadable(const std::string& windowsName, const std::string& libraryDir) {
    void* h = openCompanion(windowsName, libraryDir);
    closeCompanion(h);
    return h != nullptr;
}

bool platformIsWinNT(const std::string& libraryDir, bool& available) {
    available = false;
    void* h = openCompanion("KOVIPC32.DLL", libraryDir);
    if (!h) return false;
#if defined(_WIN32)
    void* proc = reinterpret_cast<void*>(GetProcAddress(reinterpret_cast<HMODULE>(h), "IsWinNT"));
#else
    void* proc = dlsym(h, "IsWinNT");
#endif
    bool nt = false;
    if (proc) {
        // IsWinNT takes no arguments, so its calling convention leaves nothing to clean up.
        using IsWinNTFn = int(DOVOZIR_STDCALL*)();
        available = true;
        nt = reinterpret_cast<IsWinNTFn>(proc)() != 0;
    }
    closeCompanion(h);
    return nt;
}

namespace {

// Calls the provider's KovRdxSource, if it has one.
bool askSource(void* proc, std::uint32_t& kind, std::string& file) {
    if (!proc) return false;
    char detail[1024] = {};
    kind = reinterpret_cast<KovRdxSourceFn>(proc)(detail, sizeof detail);
    file = detail;
    return true;
}

}  // namespace

bool hardwareAccessSource(const std::string& libraryDir, std::uint32_t& kind, std::string& file) {
#if defined(_WIN32)
    (void)libraryDir;
    // Only a module already loaded counts; this takes no reference.
    HMODULE m = GetModuleHandleA("KOVRDX.DLL");
    return askSource(m ? reinterpret_cast<void*>(GetProcAddress(m, kKovRdxSource)) : nullptr, kind,
                     file);
#else
    // RTLD_NOLOAD finds the provider only if it is loaded already (and then adds a reference,
    // given back below).
    std::string name = posixName("KOVRDX.DLL");
    void* h = nullptr;
    if (!libraryDir.empty())
        h = dlopen((std::filesystem::path(libraryDir) / name).string().c_str(),
                   RTLD_NOW | RTLD_NOLOAD);
    if (!h) h = dlopen(name.c_str(), RTLD_NOW | RTLD_NOLOAD);
    bool found = askSource(h ? dlsym(h, kKovRdxSource) : nullptr, kind, file);
    if (h) dlclose(h);
    return found;
#endif
}

}  // namespace host
