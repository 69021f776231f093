#include "providers/machine/PciTopology.h"

namespace machine {

std::optional<std::uint8_t> PciTopology::secondaryBus(const PciAddress&,
                                                      const Bytes& config) const {
    if (config.size() <= kPciSecondaryBusOffset) return std::nullopt;
    return config[kPciSecondaryBusOffset];
}

std::optional<Bytes> HardwareAccessTopology::configuration(const PciAddress& address) const {
    Bytes config;
    if (hardware_.pciQuery(address, config) != PciAnswer::Present) return std::nullopt;
    return config;
}

}  // namespace machine
