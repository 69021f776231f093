// The PCI gatherer's built-in vendor table: PCI vendor IDs against the message numbers of
// the vendors' names in the message-text library.
#pragma once

#include <cstddef>
#include <cstdint>

struct PciVendorRow {
    std::uint16_t vendorId;
    std::uint16_t messageId;
};

inline constexpr std::size_t kPciVendorRowCount = 272;
extern const PciVendorRow kPciVendorTable[];

// The message number of the first row (in table order) for `vendorId`; 0 when no row has it.
std::uint16_t pciVendorMessage(std::uint16_t vendorId);
