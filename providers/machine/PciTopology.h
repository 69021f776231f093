// How the system-information provider looks at the PCI topology behind a slot address: the
// configuration bytes of one function of domain 0 and, for a PCI-to-PCI bridge, the bus
// behind it. One implementation per source: a machine file's `hardwareAccess`, the live
// machine's sysfs, a recorded PCI listing.
#pragma once

#include <cstdint>
#include <optional>

#include "formats/machine/HardwareAccess.h"

namespace machine {

// Offsets in a type 1 (bridge) configuration header.
inline constexpr std::size_t kPciHeaderTypeOffset = 0x0E;
inline constexpr std::size_t kPciSubClassOffset = 0x0A;
inline constexpr std::size_t kPciBaseClassOffset = 0x0B;
inline constexpr std::size_t kPciPrimaryBusOffset = 0x18;
inline constexpr std::size_t kPciSecondaryBusOffset = 0x19;
inline constexpr std::size_t kPciSubordinateBusOffset = 0x1A;

class PciTopology {
  public:
    virtual ~PciTopology() = default;
    // The configuration bytes of the function at `address`, or nothing when no function
    // answers there or it cannot be read.
    virtual std::optional<Bytes> configuration(const PciAddress& address) const = 0;
    // The secondary bus of the bridge at `address`, whose configuration bytes are `config`:
    // byte 0x19 of them, unless the source knows it better.
    virtual std::optional<std::uint8_t> secondaryBus(const PciAddress& address,
                                                     const Bytes& config) const;
};

// The PCI functions a machine file's `hardwareAccess` lists.
class HardwareAccessTopology : public PciTopology {
  public:
    explicit HardwareAccessTopology(HardwareAccess hardware) : hardware_(std::move(hardware)) {}
    std::optional<Bytes> configuration(const PciAddress& address) const override;

  private:
    HardwareAccess hardware_;
};

}  // namespace machine
