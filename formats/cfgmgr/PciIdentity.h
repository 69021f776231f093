// The identity of a PCI function as its hardware and compatible IDs spell it:
//   PCI\VEN_8086&DEV_1E31&SUBSYS_844D1043&REV_04
//   PCI\VEN_8086&DEV_1E31&CC_0C0330
// Each field is taken from the first ID that gives it in a well-formed part (hardware IDs
// before compatible IDs); the class code from the longest CC_ part (2, 4 or 6 digits: base
// class, sub-class, programming interface). Parts that are not well formed are passed over.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct PciIdentity {
    std::optional<std::uint16_t> vendorId;
    std::optional<std::uint16_t> deviceId;
    std::optional<std::uint16_t> subsystemVendorId;
    std::optional<std::uint16_t> subsystemId;
    std::optional<std::uint8_t> revisionId;
    unsigned classDigits = 0;  // 0 (no class code), 2, 4 or 6
    std::uint8_t baseClass = 0;
    std::uint8_t subClass = 0;
    std::uint8_t progIf = 0;
};

// Adds what one ID tells to `identity`, keeping the fields it already has.
void addPciId(const std::string& id, PciIdentity& identity);

// The identity that a device node's IDs give, hardware IDs first.
PciIdentity pciIdentity(const std::vector<std::string>& hardwareIds,
                        const std::vector<std::string>& compatibleIds);
