#include "providers/kovrdx/SysfsPciSource.h"

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace {
constexpr std::uint32_t kMaxBus = 0xFF;
}

machine::PciAnswer SysfsPciSource::pci(const machine::PciAddress& address,
                                       machine::Bytes& config) const {
    namespace fs = std::filesystem;
    if (address.bus > kMaxBus || address.device > 0x1F || address.function > 7)
        return machine::PciAnswer::NoBus;
    char name[32];
    std::snprintf(name, sizeof name, "0000:%02x", static_cast<unsigned>(address.bus));
    std::error_code ec;
    if (!fs::exists(fs::path(root_) / "class" / "pci_bus" / name, ec))
        return machine::PciAnswer::NoBus;
    std::snprintf(name, sizeof name, "0000:%02x:%02x.%x", static_cast<unsigned>(address.bus),
                  static_cast<unsigned>(address.device), static_cast<unsigned>(address.function));
    fs::path file = fs::path(root_) / "bus" / "pci" / "devices" / name / "config";
    if (!fs::exists(file, ec)) return machine::PciAnswer::NoFunction;
    std::ifstream in(file, std::ios::binary);
    if (!in) return machine::PciAnswer::Failed;
    config.assign(machine::kPciConfigMax, 0);
    in.read(reinterpret_cast<char*>(config.data()), static_cast<std::streamsize>(config.size()));
    config.resize(static_cast<std::size_t>(in.gcount()));
    // Fewer bytes than the vendor and device IDs and a command byte: nothing answered.
    if (config.size() < machine::kPciConfigMin) return machine::PciAnswer::NoFunction;
    return machine::PciAnswer::Present;
}
