#include "host/system/HostSystem.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "base/ByteOrder.h"
#include "base/CallingConvention.h"
#include "contracts/HardwareAccessQuery.h"
#include "platform/ProviderAbi.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>

#include "platform/LibraryFolders.h"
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

// Loads a companion library the way the library itself finds it: by a full path, from the
// library's own folder and then from the system's library folders (the system directory on
// Windows), never by the loader's search of the current directory or a search path.
// `foundAt`, when given, receives the path of the file loaded.
void* openCompanion(const std::string& windowsName, const std::string& libraryDir,
                    std::string* foundAt = nullptr) {
    std::vector<std::string> folders;
    if (!libraryDir.empty()) folders.push_back(libraryDir);
#if defined(_WIN32)
    const std::string system = systemDirectory();
    if (!system.empty()) folders.push_back(system);
    UINT old = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    void* found = nullptr;
    for (const std::string& folder : folders) {
        const std::string path = (std::filesystem::path(folder) / windowsName).string();
        if (GetFileAttributesA(path.c_str()) == INVALID_FILE_ATTRIBUTES) continue;
        found = reinterpret_cast<void*>(
            LoadLibraryExA(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH));
        if (found) {
            if (foundAt) *foundAt = path;
            break;
        }
    }
    SetErrorMode(old);
    return found;
#else
    for (const char* folder : platform::kSystemLibraryFolders) folders.emplace_back(folder);
    const std::string name = posixName(windowsName);
    for (const std::string& folder : folders) {
        const std::string path = (std::filesystem::path(folder) / name).string();
        std::error_code ec;
        if (!std::filesystem::exists(path, ec)) continue;
        if (void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) {
            if (foundAt) *foundAt = path;
            return h;
        }
    }
    return nullptr;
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
    value.clear();
#if defined(_WIN32)
    where = "the registry key HKEY_LOCAL_MACHINE\\" + subKey;
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, subKey.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return platform::RegistryStatus::KeyMissing;
    // Asked for its size first, then read whole; a value that grows in between is asked again.
    std::vector<char> buffer;
    LONG r = ERROR_MORE_DATA;
    DWORD bytes = 0;
    for (int tries = 0; tries < 4 && r == ERROR_MORE_DATA; ++tries) {
        bytes = 0;
        r = RegQueryValueExA(key, valueName.c_str(), nullptr, nullptr, nullptr, &bytes);
        if (r != ERROR_SUCCESS) break;
        buffer.assign(bytes + 1, '\0');
        r = RegQueryValueExA(key, valueName.c_str(), nullptr, nullptr,
                             reinterpret_cast<BYTE*>(buffer.data()), &bytes);
    }
    RegCloseKey(key);
    if (r != ERROR_SUCCESS) return platform::RegistryStatus::ValueMissing;
    if (bytes > 0 && buffer[bytes - 1] == '\0') --bytes;
    value.assign(buffer.data(), bytes);
    return platform::RegistryStatus::Found;
#else
    const char* env = std::getenv("DOVOZIR_REGISTRY");
    std::string file = (env && *env) ? env : "/etc/dovozir/registry.reg";
    where = "the key HKEY_LOCAL_MACHINE\\" + subKey + " of the registry file " + file;
    std::string fullKey = "HKEY_LOCAL_MACHINE\\" + subKey;
    const platform::RegistryStatus status =
        platform::readRegFileText(file.c_str(), fullKey.c_str(), valueName.c_str(), value);
    // A missing file counts as a missing key, as the library takes it; the place looked in is
    // then the file itself.
    std::error_code ec;
    if (status == platform::RegistryStatus::KeyMissing && !std::filesystem::exists(file, ec) && !ec)
        where = "the registry file " + file;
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

HeldCompanion::~HeldCompanion() {
    closeCompanion(module_);
}

HeldCompanion& HeldCompanion::operator=(HeldCompanion&& other) noexcept {
    if (this != &other) {
        closeCompanion(module_);
        module_ = other.module_;
        other.module_ = nullptr;
    }
    return *this;
}

bool HeldCompanion::hold(const std::string& windowsName, const std::string& libraryDir) {
    closeCompanion(module_);
    module_ = openCompanion(windowsName, libraryDir);
    return module_ != nullptr;
}

namespace {

// A symbol of a companion opened with openCompanion.
void* companionSymbol(void* module, const char* name) {
#if defined(_WIN32)
    return reinterpret_cast<void*>(GetProcAddress(reinterpret_cast<HMODULE>(module), name));
#else
    return dlsym(module, name);
#endif
}

// The folders openCompanion looks in, as words: "/x or the system's library folders (...)".
std::string companionFolders(const std::string& libraryDir) {
    std::string system;
#if defined(_WIN32)
    system = systemDirectory();
#else
    for (const char* folder : platform::kSystemLibraryFolders)
        system += (system.empty() ? "" : ", ") + std::string(folder);
#endif
    std::string where = libraryDir.empty() ? std::string() : libraryDir + " or ";
    return where + "the system's library folders (" + system + ")";
}

}  // namespace

std::string companionFileName(const std::string& windowsName) {
#if defined(_WIN32)
    return windowsName;
#else
    return posixName(windowsName);
#endif
}

std::string companionBindProblem(const std::string& windowsName, const std::string& libraryDir,
                                 const std::vector<const char*>& entryPoints) {
    std::string path;
    void* h = openCompanion(windowsName, libraryDir, &path);
    if (!h) return "it is not in " + companionFolders(libraryDir) + ", or cannot be loaded there";
    std::string missing;
    for (const char* name : entryPoints)
        if (!companionSymbol(h, name)) missing += (missing.empty() ? "" : ", ") + std::string(name);
    closeCompanion(h);
    if (missing.empty()) return {};
    return path + " lacks the entry point" + (missing.find(',') == std::string::npos ? " " : "s ") +
           missing;
}

bool hardwareAccessDeviceOpens() {
#if defined(_WIN32)
    HANDLE h = CreateFileA("\\\\.\\KOVRDX", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    CloseHandle(h);
    return true;
#else
    return false;
#endif
}

bool platformIsWinNT(const std::string& libraryDir, bool& available) {
    available = false;
#if !defined(_WIN32)
    // The library asks the platform library only on Windows.
    (void)libraryDir;
    return false;
#endif
    void* h = openCompanion("KOVIPC32.DLL", libraryDir);
    if (!h) return false;
    void* proc = companionSymbol(h, "IsWinNT");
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

PciConfigReader::~PciConfigReader() {
    if (!module_) return;
    auto close = reinterpret_cast<KovRdxCloseFn>(companionSymbol(module_, kKovRdxClose));
    if (close && handle_ != -1) close(handle_);
    closeCompanion(module_);
}

bool PciConfigReader::open(const std::string& libraryDir, bool providerAnswered, std::string& why) {
#if defined(_WIN32)
    // The device \\.\KOVRDX belongs to its driver; only the provider that stands in for it
    // where there is none is asked again.
    if (!providerAnswered) {
        why =
            "the hardware-access device is not asked on Windows; only KOVRDX.DLL is, where "
            "it answered the library";
        return false;
    }
#else
    (void)providerAnswered;
#endif
    module_ = openCompanion("KOVRDX.DLL", libraryDir);
    if (!module_) {
        why = "the hardware-access provider cannot be loaded";
        return false;
    }
    auto open = reinterpret_cast<KovRdxOpenFn>(companionSymbol(module_, kKovRdxOpen));
    control_ = companionSymbol(module_, kKovRdxDeviceIoControl);
    if (!open || !control_ || !companionSymbol(module_, kKovRdxClose)) {
        why = "the hardware-access provider lacks its entry points";
        return false;
    }
    handle_ = open("\\\\.\\KOVRDX");
    if (handle_ == -1) {
        why = "the hardware-access device cannot be opened";
        return false;
    }
    return true;
}

std::vector<std::uint8_t> PciConfigReader::read(std::uint32_t bus, std::uint32_t device,
                                                std::uint32_t function) const {
    if (!module_ || !control_ || handle_ == -1) return {};
    auto control = reinterpret_cast<KovRdxDeviceIoControlFn>(control_);
    unsigned char request[kQueryRequestSize];
    le::put32(request, queryrequest::kKind, kQueryPciConfig);
    le::put32(request, queryrequest::kBus, bus);
    le::put32(request, queryrequest::kSlot, function << kPciSlotFunctionShift | device);
    std::vector<std::uint8_t> reply(kPciConfigReplySize, 0);
    std::uint32_t returned = 0;
    if (!control(handle_, IOCTL_HWACCESS_QUERY, request, sizeof request, reply.data(),
                 kPciConfigReplySize, &returned))
        return {};
    const std::size_t at = pcireply::kLength;
    std::uint32_t length = reply[at] | reply[at + 1] << 8 | reply[at + 2] << 16 |
                           static_cast<std::uint32_t>(reply[at + 3]) << 24;
    if (length <= pcireply::kNoFunctionLength || length > pcireply::kConfigurationSize ||
        returned < pcireply::kConfiguration + length)
        return {};
    return std::vector<std::uint8_t>(reply.begin() + pcireply::kConfiguration,
                                     reply.begin() + pcireply::kConfiguration + length);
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
    return askSource(m ? companionSymbol(m, kKovRdxSource) : nullptr, kind, file);
#else
    // RTLD_NOLOAD finds the provider only if it is loaded already (and then adds a reference,
    // given back below).
    std::string name = posixName("KOVRDX.DLL");
    void* h = nullptr;
    if (!libraryDir.empty())
        h = dlopen((std::filesystem::path(libraryDir) / name).string().c_str(),
                   RTLD_NOW | RTLD_NOLOAD);
    if (!h) h = dlopen(name.c_str(), RTLD_NOW | RTLD_NOLOAD);
    bool found = askSource(h ? companionSymbol(h, kKovRdxSource) : nullptr, kind, file);
    if (h) dlclose(h);
    return found;
#endif
}

}  // namespace host
