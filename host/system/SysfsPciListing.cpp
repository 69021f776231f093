#include "host/system/SysfsPciListing.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>

#if !defined(_WIN32)
#include <fcntl.h>
#include <unistd.h>
#endif

#include "base/ByteOrder.h"

namespace host {

#if !defined(_WIN32)
namespace {
constexpr std::size_t kHeaderType = 0x0E;
constexpr off_t kSubsystemIds = 0x2C;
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
        const std::string name = entry.path().filename().string();
        unsigned domain = 0, bus = 0, device = 0, function = 0;
        char tail = 0;
        if (std::sscanf(name.c_str(), "%x:%x:%x.%x%c", &domain, &bus, &device, &function, &tail) !=
                4 ||
            bus > 0xFF || device > 31 || function > 7)
            continue;
        // Exactly the bytes used: each 4 bytes of a function's configuration space can be a
        // trapped configuration cycle, and a buffered stream would ask for them all. The
        // first 16 give the identity and the header type; a type-0 header's subsystem IDs
        // are 4 more, which spares the host a second reading of the header for the names.
        std::uint8_t config[16] = {};
        const int fd = ::open((entry.path() / "config").c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        const ssize_t got = ::pread(fd, config, sizeof config, 0);
        std::uint8_t subsystem[4] = {};
        const bool typeZero = got == sizeof config && (config[kHeaderType] & 0x7F) == 0;
        const bool subsystemRead =
            typeZero && ::pread(fd, subsystem, sizeof subsystem, kSubsystemIds) == sizeof subsystem;
        ::close(fd);
        if (got < 4) continue;
        PciFunctionSeen f = functionFromConfiguration(bus, static_cast<std::uint8_t>(device),
                                                      static_cast<std::uint8_t>(function), config,
                                                      static_cast<std::size_t>(got));
        if (subsystemRead) f.subsystem.emplace(le::get16(subsystem, 0), le::get16(subsystem, 2));
        f.domain = domain;
        listing.functions.push_back(f);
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
