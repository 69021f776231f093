#include "host/system/MachineRecorder.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <tuple>

#if defined(_WIN32)
#include <windows.h>

#include "formats/cfgmgr/LiveCfgmgr.h"
#else
#include <fcntl.h>
#include <sys/utsname.h>
#include <unistd.h>

#include "host/system/SysfsPciName.h"
#endif

namespace host {

namespace {

#if defined(_WIN32)

constexpr DWORD kRsmb = ('R' << 24) | ('S' << 16) | ('M' << 8) | 'B';
constexpr std::size_t kRawSmbiosHeader = 8;  // method, major, minor, DMI revision, length
using GetSystemFirmwareTableFn = UINT(WINAPI*)(DWORD, DWORD, PVOID, DWORD);

// "Windows 10.0.19045", and under Wine "(Wine 8.0)" after it.
std::string windowsName() {
    struct Version {
        ULONG size, major, minor, build, platform;
        WCHAR servicePack[128];
    } v{};
    v.size = sizeof v;
    std::string name = "Windows";
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    using RtlGetVersionFn = LONG(WINAPI*)(Version*);
    using WineVersionFn = const char*(CDECL*)();
    if (auto get = ntdll ? reinterpret_cast<RtlGetVersionFn>(
                               reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetVersion")))
                         : nullptr;
        get && get(&v) == 0)
        name += " " + std::to_string(v.major) + "." + std::to_string(v.minor) + "." +
                std::to_string(v.build);
    if (auto wine = ntdll ? reinterpret_cast<WineVersionFn>(
                                reinterpret_cast<void*>(GetProcAddress(ntdll, "wine_get_version")))
                          : nullptr)
        if (const char* version = wine()) name += std::string(" (Wine ") + version + ")";
    return name;
}

void readSmbios(LiveMachine& m) {
    m.smbiosFrom = "the firmware's SMBIOS table (GetSystemFirmwareTable 'RSMB')";
    HMODULE kernel = GetModuleHandleA("kernel32.dll");
    auto get = kernel ? reinterpret_cast<GetSystemFirmwareTableFn>(reinterpret_cast<void*>(
                            GetProcAddress(kernel, "GetSystemFirmwareTable")))
                      : nullptr;
    if (!get) {
        m.smbiosProblem = "the system has no GetSystemFirmwareTable";
        return;
    }
    const UINT size = get(kRsmb, 0, nullptr, 0);
    if (size <= kRawSmbiosHeader) {
        m.smbiosProblem = "the system gives no SMBIOS table";
        return;
    }
    std::vector<std::uint8_t> raw(size);
    const UINT got = get(kRsmb, 0, raw.data(), size);
    if (got <= kRawSmbiosHeader || got > size) {
        m.smbiosProblem = "the SMBIOS table could not be read";
        return;
    }
    std::size_t length = static_cast<std::size_t>(raw[4]) | raw[5] << 8 | raw[6] << 16 |
                         static_cast<std::size_t>(raw[7]) << 24;
    length = std::min<std::size_t>(length, got - kRawSmbiosHeader);
    m.smbiosVersion = {raw[1], raw[2], 0};
    m.smbiosTable.assign(raw.begin() + kRawSmbiosHeader,
                         raw.begin() + static_cast<std::ptrdiff_t>(kRawSmbiosHeader + length));
    if (m.smbiosTable.empty()) m.smbiosProblem = "the system gives an empty SMBIOS table";
}

#else

std::vector<std::uint8_t> wholeFile(const std::filesystem::path& path, bool& read) {
    std::ifstream in(path, std::ios::binary);
    read = static_cast<bool>(in);
    if (!in) return {};
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in),
                                     std::istreambuf_iterator<char>());
}

// The version an entry point gives: "_SM3_" at 7-9, "_SM_" at 6-7, "_DMI_" alone as BCD at 14.
smbios::SmbiosVersion entryPointVersion(const std::vector<std::uint8_t>& e) {
    auto starts = [&](const char* anchor, std::size_t need) {
        const std::size_t n = std::char_traits<char>::length(anchor);
        return e.size() >= need && std::equal(anchor, anchor + n, e.begin());
    };
    if (starts("_SM3_", 0x18)) return {e[7], e[8], e[9]};
    if (starts("_SM_", 0x1E)) return {e[6], e[7], 0};
    if (starts("_DMI_", 0x0F))
        return {static_cast<std::uint8_t>(e[14] >> 4), static_cast<std::uint8_t>(e[14] & 0x0F), 0};
    return {};
}

void readSmbios(const std::filesystem::path& root, LiveMachine& m) {
    const std::filesystem::path tables = root / "firmware" / "dmi" / "tables";
    m.smbiosFrom = (tables / "DMI").string();
    bool read = false;
    m.smbiosTable = wholeFile(tables / "DMI", read);
    if (!read) {
        std::error_code ec;
        m.smbiosProblem = std::filesystem::exists(tables / "DMI", ec)
                              ? "cannot be read (root may read it)"
                              : "does not exist (the system gives no SMBIOS table)";
        return;
    }
    if (m.smbiosTable.empty()) {
        m.smbiosProblem = "is empty";
        return;
    }
    bool entryRead = false;
    m.smbiosVersion = entryPointVersion(wholeFile(tables / "smbios_entry_point", entryRead));
}

void readPci(const std::filesystem::path& root, LiveMachine& m) {
    const std::filesystem::path dir = root / "bus" / "pci" / "devices";
    m.pciFrom = dir.string();
    std::error_code ec;
    std::filesystem::directory_iterator it(dir, ec);
    if (ec) {
        m.pciProblem = "cannot be listed: " + ec.message();
        return;
    }
    m.pciLooked = true;
    for (const auto& entry : it) {
        const std::optional<SysfsPciName> name =
            parseSysfsPciName(entry.path().filename().string());
        if (!name) continue;
        PciDumpFunction f;
        f.domain = name->domain;
        f.address = {name->bus, name->device, name->function};
        // As lspci -xxx reads it: the first 256 bytes, or as many as this user may read.
        std::uint8_t config[256];
        const int fd = ::open((entry.path() / "config").c_str(), O_RDONLY | O_CLOEXEC);
        ssize_t got = fd < 0 ? -1 : ::pread(fd, config, sizeof config, 0);
        if (fd >= 0) ::close(fd);
        if (got < 16) {
            ++m.unreadableFunctions;
            continue;
        }
        f.config.assign(config, config + (got & ~static_cast<ssize_t>(15)));
        m.functions.push_back(std::move(f));
    }
    std::sort(m.functions.begin(), m.functions.end(),
              [](const PciDumpFunction& a, const PciDumpFunction& b) {
                  return std::tie(a.domain, a.address) < std::tie(b.domain, b.address);
              });
    if (m.functions.empty())
        m.pciProblem = m.unreadableFunctions ? "no function's configuration could be read"
                                             : "lists no PCI function";
}

#endif

}  // namespace

LiveMachine readLiveMachine(const std::string& sysRoot) {
    LiveMachine m;
#if defined(_WIN32)
    (void)sysRoot;
    m.system = windowsName();
    m.pciFrom = "PCI configuration cycles";
    m.pciProblem =
        "need a kernel driver on Windows; the configuration manager's device nodes stand for them";
    m.cfgmgrLooked = true;
    m.cfgmgrFrom = "the configuration manager (the PCI enumerator's device nodes)";
    m.nodes = cfgmgr::liveDevices();
    if (m.nodes.empty()) m.cfgmgrProblem = "lists no PCI device node";
    readSmbios(m);
#else
    struct utsname u {};
    m.system = ::uname(&u) == 0 ? std::string(u.sysname) + " " + u.release + " " + u.machine
                                : std::string("Linux");
    readPci(sysRoot, m);
    readSmbios(sysRoot, m);
#endif
    return m;
}

}  // namespace host
