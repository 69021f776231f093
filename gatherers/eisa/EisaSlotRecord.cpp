#include "gatherers/eisa/EisaSlotRecord.h"

#include <cstring>

#include "base/ByteOrder.h"

namespace {
// Offsets in the packet's slot record.
constexpr std::size_t kReturnCode = 0;
constexpr std::size_t kSlotInfo = 1;
constexpr std::size_t kMajorRevision = 2;
constexpr std::size_t kMinorRevision = 3;
constexpr std::size_t kChecksum = 4;
constexpr std::size_t kFunctionCount = 6;
constexpr std::size_t kCombinedFunctionInfo = 7;
constexpr std::size_t kIdString = 8;
constexpr std::size_t kSlotNumber = 16;
}  // namespace

EisaSlotRecord EisaSlotRecord::fromReply(const std::uint8_t* reply, std::uint16_t slot) {
    EisaSlotRecord record;
    record.returnCode = le::get8(reply, eisareply::kReturnCode);
    record.slotInfo = le::get8(reply, eisareply::kSlotInfo);
    record.majorRevision = le::get8(reply, eisareply::kMajorRevision);
    record.minorRevision = le::get8(reply, eisareply::kMinorRevision);
    record.checksum = le::get16(reply, eisareply::kChecksum);
    record.functionCount = le::get8(reply, eisareply::kFunctionCount);
    record.combinedFunctionInfo = le::get8(reply, eisareply::kCombinedFunctionInfo);
    decodeEisaProductId(reply + eisareply::kProductId, record.idString);
    record.slotNumber = slot;
    return record;
}

void EisaSlotRecord::encode(std::uint8_t* out) const {
    le::put8(out, kReturnCode, returnCode);
    le::put8(out, kSlotInfo, slotInfo);
    le::put8(out, kMajorRevision, majorRevision);
    le::put8(out, kMinorRevision, minorRevision);
    le::put16(out, kChecksum, checksum);
    le::put8(out, kFunctionCount, functionCount);
    le::put8(out, kCombinedFunctionInfo, combinedFunctionInfo);
    std::memcpy(out + kIdString, idString, kEisaIdStringSize);
    le::put16(out, kSlotNumber, slotNumber);
}
