// The live machine's PCI topology, domain 0, as Linux shows it in sysfs: a function's
// configuration bytes from bus/pci/devices/0000:BB:DD.F/config (64 of them without root,
// which hold a bridge's bus numbers), a bridge's secondary bus from its
// secondary_bus_number where the kernel offers it.
#pragma once

#include <string>

#include "providers/machine/PciTopology.h"

class SysfsPciTopology : public machine::PciTopology {
  public:
    // `root` is the sysfs mount point; tests give a folder of their own.
    explicit SysfsPciTopology(std::string root = "/sys") : root_(std::move(root)) {}
    std::optional<machine::Bytes> configuration(const machine::PciAddress& address) const override;
    std::optional<std::uint8_t> secondaryBus(const machine::PciAddress& address,
                                             const machine::Bytes& config) const override;

  private:
    std::string functionFolder(const machine::PciAddress& address) const;
    std::string root_;
};
