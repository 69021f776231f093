#include "host/system/SysfsPciListing.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <optional>
#include <string_view>

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "base/ByteOrder.h"
#include "contracts/PciConfigSpace.h"
#include "host/system/SysfsPciName.h"

namespace host {

#if !defined(_WIN32)
namespace {

constexpr off_t kSubsystemIds = 0x2C;

// A small attribute file's text, read with one call; nullopt when it is absent or cannot be
// read.
std::optional<std::string> attributeText(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    char buffer[128];
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    ::close(fd);
    if (got <= 0) return std::nullopt;
    return std::string(buffer, static_cast<std::size_t>(got));
}

// `digits` hexadecimal digits of `text` at `at`, after the letters `tag`.
bool tagged(std::string_view text, std::size_t& at, std::string_view tag, std::size_t digits,
            std::uint32_t& value) {
    if (text.substr(at, tag.size()) != tag || text.size() < at + tag.size() + digits) return false;
    const char* first = text.data() + at + tag.size();
    const auto [end, ec] = std::from_chars(first, first + digits, value, 16);
    if (ec != std::errc() || end != first + digits) return false;
    at += tag.size() + digits;
    return true;
}

// The kernel's copy of a function's identity, taken when it found the function: "modalias"
// ("pci:v00001AF4d00001041sv00001AF4sd00001100bc02sc00i00") and "revision" ("0x01"). Reading
// them costs no configuration cycle, where the configuration file costs one for each 4
// bytes (on a virtual machine each is a trap into the hypervisor). nullopt when either is
// missing or not in that form. `subsystem` receives the subsystem IDs the kernel holds.
std::optional<PciFunctionSeen> kernelIdentity(const std::string& dir,
                                              std::pair<std::uint16_t, std::uint16_t>& subsystem) {
    const auto alias = attributeText(dir + "/modalias");
    const auto revision = attributeText(dir + "/revision");
    if (!alias || !revision) return std::nullopt;
    std::uint32_t v = 0, d = 0, sv = 0, sd = 0, bc = 0, sc = 0, pi = 0, rev = 0;
    std::size_t at = 0;
    const std::string_view a = *alias;
    if (!tagged(a, at, "pci:v", 8, v) || !tagged(a, at, "d", 8, d) || !tagged(a, at, "sv", 8, sv) ||
        !tagged(a, at, "sd", 8, sd) || !tagged(a, at, "bc", 2, bc) || !tagged(a, at, "sc", 2, sc) ||
        !tagged(a, at, "i", 2, pi) || v > 0xFFFF || d > 0xFFFF || sv > 0xFFFF || sd > 0xFFFF)
        return std::nullopt;
    std::size_t r = 0;
    const std::string_view rv = *revision;
    if (!tagged(rv, r, "0x", 2, rev)) return std::nullopt;
    PciFunctionSeen f;
    f.vendorId = static_cast<std::uint16_t>(v);
    f.deviceId = static_cast<std::uint16_t>(d);
    f.baseClass = static_cast<std::uint8_t>(bc);
    f.subClass = static_cast<std::uint8_t>(sc);
    f.progIf = static_cast<std::uint8_t>(pi);
    f.revisionId = static_cast<std::uint8_t>(rev);
    subsystem = {static_cast<std::uint16_t>(sv), static_cast<std::uint16_t>(sd)};
    return f;
}

bool exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// The classes of a PCI-to-PCI bridge (06 04, 06 09) and a CardBus bridge (06 07).
bool bridgeClass(const PciFunctionSeen& f) {
    return f.baseClass == 0x06 && (f.subClass == 0x04 || f.subClass == 0x07 || f.subClass == 0x09);
}

// Whether the function has a type-0 header, whose subsystem IDs lie at 0x2C. The kernel shows
// "secondary_bus_number" for exactly the functions with a bridge's header (PCI-to-PCI or
// CardBus); for another function it holds the IDs from 0x2C. A kernel too old to show the
// attribute is asked by the one byte of the header type, and only for the classes of
// bridges. nullopt when that byte cannot be read.
std::optional<bool> typeZeroHeader(const std::string& dir, const PciFunctionSeen& f) {
    if (exists(dir + "/secondary_bus_number")) return false;
    if (!bridgeClass(f)) return true;
    const int fd = ::open((dir + "/config").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::uint8_t type = 0;
    const bool read = ::pread(fd, &type, 1, static_cast<off_t>(pcie::kHeaderType)) == 1;
    ::close(fd);
    if (!read) return std::nullopt;
    return (type & pcie::kHeaderLayout) == 0;
}

// The same from the configuration file, where the kernel's attributes are not there: exactly
// the bytes used, each 4 of them a configuration cycle (a buffered stream would ask for them
// all). The first 16 give the identity and the header type; a type-0 header's subsystem IDs
// are 4 more. nullopt when fewer than the 4 bytes of the IDs can be read.
std::optional<PciFunctionSeen> configIdentity(const std::string& dir, std::uint32_t bus,
                                              std::uint8_t device, std::uint8_t function) {
    std::uint8_t config[16] = {};
    const int fd = ::open((dir + "/config").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    const ssize_t got = ::pread(fd, config, sizeof config, 0);
    std::uint8_t subsystem[4] = {};
    const bool typeZero =
        got == sizeof config && (config[pcie::kHeaderType] & pcie::kHeaderLayout) == 0;
    const bool subsystemRead =
        typeZero && ::pread(fd, subsystem, sizeof subsystem, kSubsystemIds) == sizeof subsystem;
    ::close(fd);
    if (got < 4) return std::nullopt;
    PciFunctionSeen f =
        functionFromConfiguration(bus, device, function, config, static_cast<std::size_t>(got));
    if (subsystemRead) f.subsystem.emplace(le::get16(subsystem, 0), le::get16(subsystem, 2));
    return f;
}

}  // namespace
#endif

PciListing sysfsPciListing(const std::string& root) {
    PciListing listing;
    const std::filesystem::path dir = std::filesystem::path(root) / "bus" / "pci" / "devices";
    listing.source = "the live listing " + dir.string();
#if defined(_WIN32)
    return listing;
#else
    std::error_code ec;
    std::filesystem::directory_iterator it(dir, ec);
    if (ec) return listing;
    listing.looked = true;
    for (const auto& entry : it) {
        const std::optional<SysfsPciName> name =
            parseSysfsPciName(entry.path().filename().string());
        if (!name) continue;
        const std::string folder = entry.path().string();
        std::pair<std::uint16_t, std::uint16_t> subsystem;
        std::optional<PciFunctionSeen> f = kernelIdentity(folder, subsystem);
        if (f) {
            f->bus = name->bus;
            f->device = name->device;
            f->function = name->function;
            if (typeZeroHeader(folder, *f).value_or(false)) f->subsystem = subsystem;
        } else {
            f = configIdentity(folder, name->bus, name->device, name->function);
        }
        if (!f) continue;
        f->domain = name->domain;
        listing.functions.push_back(*f);
    }
    std::sort(listing.functions.begin(), listing.functions.end(),
              [](const PciFunctionSeen& a, const PciFunctionSeen& b) {
                  return std::tie(a.domain, a.bus, a.device, a.function) <
                         std::tie(b.domain, b.bus, b.device, b.function);
              });
    return listing;
#endif
}

}  // namespace host
