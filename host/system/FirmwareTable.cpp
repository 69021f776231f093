#include "host/system/FirmwareTable.h"

#include "base/ByteOrder.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <fstream>
#include <iterator>
#endif

namespace host {

#if defined(_WIN32)

namespace {
// GetSystemFirmwareTable's answer starts with its own header: calling method, major and
// minor version, DMI revision, then the table's length as a 32-bit word.
constexpr std::size_t kRawSmbiosHeader = 8;
constexpr std::size_t kRawSmbiosLength = 4;
constexpr DWORD kRsmb = ('R' << 24) | ('S' << 16) | ('M' << 8) | 'B';
using GetSystemFirmwareTableFn = UINT(WINAPI*)(DWORD, DWORD, PVOID, DWORD);
}  // namespace

std::vector<std::uint8_t> liveSmbiosTable(std::string& where) {
    where = "the firmware's SMBIOS table (GetSystemFirmwareTable)";
    HMODULE kernel = GetModuleHandleA("kernel32.dll");
    auto get = kernel ? reinterpret_cast<GetSystemFirmwareTableFn>(reinterpret_cast<void*>(
                            GetProcAddress(kernel, "GetSystemFirmwareTable")))
                      : nullptr;
    if (!get) return {};
    UINT size = get(kRsmb, 0, nullptr, 0);
    if (size <= kRawSmbiosHeader) return {};
    std::vector<std::uint8_t> raw(size);
    UINT got = get(kRsmb, 0, raw.data(), size);
    if (got <= kRawSmbiosHeader || got > size) return {};
    std::size_t length = le::get32(raw.data(), kRawSmbiosLength);
    if (length > got - kRawSmbiosHeader) length = got - kRawSmbiosHeader;
    return std::vector<std::uint8_t>(raw.begin() + kRawSmbiosHeader,
                                     raw.begin() + kRawSmbiosHeader + length);
}

#else

std::vector<std::uint8_t> liveSmbiosTable(std::string& where) {
    where = "/sys/firmware/dmi/tables/DMI";
    std::ifstream in(where, std::ios::binary);
    if (!in) return {};
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in),
                                     std::istreambuf_iterator<char>());
}

#endif

}  // namespace host
