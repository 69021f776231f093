#include "host/system/SysfsPciListing.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>

namespace host {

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
            domain != 0 || device > 31 || function > 7)
            continue;
        std::uint8_t config[12] = {};
        std::ifstream in(entry.path() / "config", std::ios::binary);
        in.read(reinterpret_cast<char*>(config), sizeof config);
        if (in.gcount() < 4) continue;
        listing.functions.push_back(functionFromConfiguration(
            bus, static_cast<std::uint8_t>(device), static_cast<std::uint8_t>(function), config,
            static_cast<std::size_t>(in.gcount())));
    }
    std::sort(listing.functions.begin(), listing.functions.end(),
              [](const PciFunctionSeen& a, const PciFunctionSeen& b) {
                  return std::tie(a.bus, a.device, a.function) <
                         std::tie(b.bus, b.device, b.function);
              });
    return listing;
#endif
}

}  // namespace host
