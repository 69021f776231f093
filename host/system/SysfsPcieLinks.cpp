#include "host/system/SysfsPcieLinks.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "base/ByteOrder.h"
#include "host/packets/PcieLink.h"
#include "host/run/LinkSources.h"
#include "host/system/SysfsPciName.h"

namespace host {

namespace fs = std::filesystem;

#if !defined(_WIN32)
namespace {

constexpr std::size_t kConfigRead = 256;  // the capability list lies within the first 256

// Link readings are for domain 0 only.
std::optional<LinkAddress> parseName(const std::string& name) {
    const std::optional<SysfsPciName> n = parseSysfsPciName(name);
    if (!n || n->domain != 0) return std::nullopt;
    return LinkAddress{n->bus, n->device, n->function};
}

// An attribute's text; nullopt when it is absent or cannot be read.
std::optional<std::string> attribute(const fs::path& dir, const char* name) {
    std::ifstream in(dir / name);
    if (!in) return std::nullopt;
    std::string text;
    std::getline(in, text);
    if (in.bad()) return std::nullopt;
    return text;
}

// Reads of the header only the registers the walk and the port's bus use (the status, the
// header type, a bridge's secondary bus, the capability pointer) and, where the capability
// list goes on beyond the header, only the bytes a walk to the PCI Express capability
// touches: each 4 bytes of configuration space can be a trapped configuration cycle. Returns
// how many bytes from 0 the walk may trust: the header's when a read beyond it came short (an
// unprivileged reader gets 64 bytes), else all 256 (the bytes not read stay 0 and are never
// looked at); 0 when the header's registers cannot be read, -1 on an error.
ssize_t readCapabilityPath(int fd, std::uint8_t* config) {
    auto readAt = [&](std::size_t at, std::size_t n) -> ssize_t {
        const ssize_t got = ::pread(fd, config + at, n, static_cast<off_t>(at));
        return got < 0 ? -1 : got == static_cast<ssize_t>(n) ? 1 : 0;
    };
    for (const auto& [at, n] :
         {std::pair{pcie::kStatus, std::size_t{2}}, std::pair{pcie::kHeaderType, std::size_t{1}},
          std::pair{pcie::kCapabilityPointer, std::size_t{1}}})
        if (const ssize_t r = readAt(at, n); r != 1) return r;
    if ((config[pcie::kHeaderType] & pcie::kHeaderLayout) == pcie::kHeaderLayoutBridge &&
        readAt(pcie::kSecondaryBus, 1) != 1)
        return 0;
    const auto header = static_cast<ssize_t>(pcie::kFirstCapability);
    if (!(le::get16(config, pcie::kStatus) & pcie::kStatusCapabilityList)) return header;
    std::size_t at = config[pcie::kCapabilityPointer] & pcie::kCapabilityPointerMask;
    for (int hop = 0; hop < pcie::kMostCapabilities && at >= pcie::kFirstCapability; ++hop) {
        if (readAt(at, 2) != 1) return header;
        if (config[at] == pcie::kCapabilityIdExpress) {
            const std::size_t want = std::min(pcie::kLinkCapabilities2End, kConfigRead - at);
            if (readAt(at, want) != 1) return header;
            break;
        }
        at = config[at + 1] & pcie::kCapabilityPointerMask;
    }
    return static_cast<ssize_t>(kConfigRead);
}

bool present(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// The kernel shows the four link attributes (max_link_speed, max_link_width,
// current_link_speed, current_link_width) as one group, for every function in which it found a
// PCI Express capability when it enumerated the bus, and for no other: one answers for all.
bool kernelSeesExpress(const fs::path& dir) {
    return present(dir / "max_link_speed");
}

// A function without PCI Express: its configuration space is not read for a capability the
// kernel did not find. Only a bridge's header is read, for its secondary bus (the header
// type and the one byte; the kernel shows "secondary_bus_number" for bridges alone).
LinkFunctionInput conventionalFunction(const LinkAddress& address, const fs::path& dir) {
    LinkFunctionInput f;
    f.address = address;
    f.state = PcieCapabilityState::Absent;
    if (!present(dir / "secondary_bus_number")) return f;
    const int fd = ::open((dir / "config").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return f;
    std::uint8_t type = 0, secondary = 0;
    if (::pread(fd, &type, 1, static_cast<off_t>(pcie::kHeaderType)) == 1 &&
        (type & pcie::kHeaderLayout) == pcie::kHeaderLayoutBridge &&
        ::pread(fd, &secondary, 1, static_cast<off_t>(pcie::kSecondaryBus)) == 1)
        f.secondaryBus = secondary;
    ::close(fd);
    return f;
}

}  // namespace
#endif

LinkInputs sysfsLinkInputs(const std::string& root) {
    LinkInputs in;
    const fs::path dir = fs::path(root) / "bus" / "pci" / "devices";
    in.source = "the live sysfs tree " + dir.string();
#if defined(_WIN32)
    return in;
#else
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) return in;
    bool anyUnread = false;
    for (const auto& entry : it) {
        const auto address = parseName(entry.path().filename().string());
        if (!address) continue;
        // .../pci0000:00/0000:00:1c.0/0000:02:00.0: the port is the folder above. The entry
        // is the kernel's link to that folder; its target names it without resolving each
        // folder of the path.
        fs::path real = fs::read_symlink(entry.path(), ec);
        if (ec || real.filename() != entry.path().filename())
            real = fs::canonical(entry.path(), ec);
        const std::optional<LinkAddress> parent =
            ec ? std::nullopt : parseName(real.parent_path().filename().string());
        if (!kernelSeesExpress(entry.path())) {
            in.functions.push_back(conventionalFunction(*address, entry.path()));
            in.functions.back().parent = parent;
            continue;
        }
        std::uint8_t config[kConfigRead] = {};
        ssize_t got = -1;
        const int fd = ::open((entry.path() / "config").c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            got = readCapabilityPath(fd, config);
            ::close(fd);
        }
        LinkFunctionInput f = linkInputFromConfiguration(
            *address, config, got > 0 ? static_cast<std::size_t>(got) : 0);
        if (f.state == PcieCapabilityState::NotReadable) {
            // The kernel read the capability itself: its attributes give the link, not the
            // port type.
            const auto maxSpeed = attribute(entry.path(), "max_link_speed");
            const auto maxWidth = attribute(entry.path(), "max_link_width");
            const auto curSpeed = attribute(entry.path(), "current_link_speed");
            const auto curWidth = attribute(entry.path(), "current_link_width");
            if (maxSpeed || maxWidth || curSpeed || curWidth) {
                f.state = PcieCapabilityState::Read;
                if (maxSpeed) f.reading.maxSpeed = speedFromSysfs(*maxSpeed);
                if (maxWidth) f.reading.maxWidth = widthFromSysfs(*maxWidth);
                if (curSpeed) f.reading.currentSpeed = speedFromSysfs(*curSpeed);
                if (curWidth) f.reading.currentWidth = widthFromSysfs(*curWidth);
            } else if (got >= 0 && static_cast<std::size_t>(got) < kConfigRead) {
                anyUnread = true;
            }
        }
        f.parent = parent;
        in.functions.push_back(std::move(f));
    }
    std::sort(in.functions.begin(), in.functions.end(),
              [](const LinkFunctionInput& a, const LinkFunctionInput& b) {
                  return a.address < b.address;
              });
    if (anyUnread)
        in.unreadable =
            "no verdict where neither the capability (beyond the 64 bytes an unprivileged "
            "reader gets) nor the kernel's link attributes could be read";
    return in;
#endif
}

}  // namespace host
