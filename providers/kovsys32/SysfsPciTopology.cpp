#include "providers/kovsys32/SysfsPciTopology.h"

#include <cstdio>
#include <fstream>

namespace {
constexpr std::uint32_t kMaxBus = 0xFF;
constexpr std::size_t kMaxConfig = 256;
}  // namespace

std::string SysfsPciTopology::functionFolder(const machine::PciAddress& address) const {
    char name[32];
    std::snprintf(name, sizeof name, "0000:%02x:%02x.%x", static_cast<unsigned>(address.bus),
                  static_cast<unsigned>(address.device & 0x1F),
                  static_cast<unsigned>(address.function & 7));
    return root_ + "/bus/pci/devices/" + name;
}

std::optional<machine::Bytes> SysfsPciTopology::configuration(
    const machine::PciAddress& address) const {
    if (address.bus > kMaxBus || address.device > 0x1F || address.function > 7) return std::nullopt;
    std::ifstream in(functionFolder(address) + "/config", std::ios::binary);
    if (!in) return std::nullopt;
    machine::Bytes config(kMaxConfig, 0);
    in.read(reinterpret_cast<char*>(config.data()), static_cast<std::streamsize>(config.size()));
    config.resize(static_cast<std::size_t>(in.gcount()));
    if (config.size() < machine::kPciConfigMin) return std::nullopt;
    return config;
}

std::optional<std::uint8_t> SysfsPciTopology::secondaryBus(const machine::PciAddress& address,
                                                           const machine::Bytes& config) const {
    // The kernel's own numbering, which it may have changed since the firmware's.
    std::ifstream in(functionFolder(address) + "/secondary_bus_number");
    unsigned bus = 0;
    if (in >> bus && bus <= kMaxBus) return static_cast<std::uint8_t>(bus);
    return PciTopology::secondaryBus(address, config);
}
