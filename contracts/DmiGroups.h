// The DMI groups that the library's gatherers write into the bag and the attributes of their
// rows: the one vocabulary of the gatherers that write the rows (gatherers/) and the host that
// reads them back (host/). A row is the record (group << 16) | row (contracts/DmiRecords.h).
#pragma once

#include <cstdint>

namespace dmigroup {
inline constexpr std::uint16_t kSlotCount = 7;      // the number of expansion slots; one row
inline constexpr std::uint16_t kSlotLayout = 19;    // one row per expansion slot
inline constexpr std::uint16_t kAdapters = 35;      // one row per slot of the option-select bus
inline constexpr std::uint16_t kPciFunctions = 36;  // one row per PCI function
inline constexpr std::uint16_t kEisaSlots = 37;     // one row per configured EISA slot
}  // namespace dmigroup

// Group 7, written by the detailed layout gatherer: one row, no key.
namespace slotcountattr {
inline constexpr std::uint16_t kSlots = 1;
inline constexpr std::uint16_t kSecond = 2;  // -1
inline constexpr std::uint16_t kThird = 3;   // -1
}  // namespace slotcountattr

// Group 19, written by the detailed layout gatherer from what all four gatherers know.
namespace slotlayoutattr {
inline constexpr std::uint16_t kRow = 1;  // the key
inline constexpr std::uint16_t kTypeBits = 2;
inline constexpr std::uint16_t kWidth = 3;
inline constexpr std::uint16_t kUsage = 4;
inline constexpr std::uint16_t kDescription = 5;
// Values of kUsage.
inline constexpr std::uint32_t kUsageUnknown = 2;
inline constexpr std::uint32_t kUsageEmpty = 3;
inline constexpr std::uint32_t kUsageOccupied = 4;
}  // namespace slotlayoutattr

// Group 35, written by the adapter gatherer.
namespace adapterattr {
inline constexpr std::uint16_t kRow = 1;  // the key
inline constexpr std::uint16_t kSlot = 2;
inline constexpr std::uint16_t kAdapterId = 3;
inline constexpr std::uint16_t kOptionBytes = 4;
inline constexpr std::uint16_t kName = 5;
}  // namespace adapterattr

// Group 36, written by the PCI gatherer.
namespace pciattr {
inline constexpr std::uint16_t kRow = 1;  // the key
inline constexpr std::uint16_t kBaseClass = 2;
inline constexpr std::uint16_t kDescription = 3;
inline constexpr std::uint16_t kVendorId = 4;
inline constexpr std::uint16_t kDeviceId = 5;
inline constexpr std::uint16_t kBusNumber = 6;
inline constexpr std::uint16_t kDeviceNumber = 7;
inline constexpr std::uint16_t kRevisionId = 8;
}  // namespace pciattr

// Group 37, written by the EISA gatherer.
namespace eisaattr {
inline constexpr std::uint16_t kRow = 1;  // the key
inline constexpr std::uint16_t kId = 2;
inline constexpr std::uint16_t kDescription = 3;
inline constexpr std::uint16_t kManufacturer = 4;
inline constexpr std::uint16_t kSlotNumber = 5;
inline constexpr std::uint16_t kSlotType = 6;
inline constexpr std::uint16_t kFunctionCount = 7;
inline constexpr std::uint16_t kSlotInfoBit6 = 8;
}  // namespace eisaattr
