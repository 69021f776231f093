// One configured EISA slot as the gatherer keeps it: the header of the driver's slot reply
// with the decoded product identifier and the slot number.
#pragma once

#include <cstddef>
#include <cstdint>

#include "contracts/EisaInfoPacket.h"
#include "contracts/HardwareAccessQuery.h"
#include "gatherers/eisa/EisaProductId.h"

// Size of a slot record in the "EISAInfo" packet.
inline constexpr std::size_t kEisaSlotRecordSize = eisaslotrecord::kSize;

struct EisaSlotRecord {
    std::uint8_t returnCode = 0;
    std::uint8_t slotInfo = 0;
    std::uint8_t majorRevision = 0;
    std::uint8_t minorRevision = 0;
    std::uint16_t checksum = 0;
    std::uint8_t functionCount = 0;
    std::uint8_t combinedFunctionInfo = 0;
    char idString[kEisaIdStringSize] = {};
    std::uint16_t slotNumber = 0;

    // The record of `slot` from the header of a slot reply (at least 16 bytes).
    static EisaSlotRecord fromReply(const std::uint8_t* reply, std::uint16_t slot);

    std::uint8_t slotType() const {
        return static_cast<std::uint8_t>((slotInfo >> kEisaSlotTypeShift) & kEisaSlotTypeMask);
    }

    // The 18 bytes of the record as the packet carries it.
    void encode(std::uint8_t* out) const;
};
