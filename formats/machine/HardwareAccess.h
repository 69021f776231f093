// What the hardware-access driver answers: PCI configuration space and EISA slot records,
// from the `hardwareAccess` member of a machine file.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>

#include "formats/machine/EisaSlotReply.h"
#include "formats/machine/JsonFields.h"

namespace machine {

// The configuration bytes a present function answers with: more than a "no function" reply's
// length, and no more than the reply's configuration space.
inline constexpr std::size_t kPciConfigMin = pcireply::kNoFunctionLength + 1;
inline constexpr std::size_t kPciConfigMax = pcireply::kConfigurationSize;

struct PciAddress {
    std::uint32_t bus = 0;
    std::uint8_t device = 0;
    std::uint8_t function = 0;
    auto operator<=>(const PciAddress&) const = default;
};

struct PciSpace {
    std::set<std::uint32_t> buses;
    std::map<PciAddress, Bytes> functions;  // the configuration bytes each one answers
    std::set<PciAddress> failing;
};

enum class PciAnswer {
    Failed,      // the query fails
    NoBus,       // length 0
    NoFunction,  // length 2
    Present,     // the configuration bytes
};

struct HardwareAccess {
    bool available = true;
    std::optional<PciSpace> pci;
    std::optional<std::map<unsigned, EisaSlot>> eisa;

    // The answer for one PCI function; `config` receives the bytes of a present one.
    PciAnswer pciQuery(const PciAddress& address, Bytes& config) const;
    // The reply for one EISA slot; false when the query fails.
    bool eisaQuery(unsigned slot, Bytes& reply) const;
};

HardwareAccess parseHardwareAccess(const Json& value, const std::string& key);

}  // namespace machine
