#include "gatherers/eisa/EisaSlotRecord.h"

#include <cstring>

#include "base/ByteOrder.h"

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
    using namespace eisaslotrecord;
    le::put8(out, kReturnCode, returnCode);
    le::put8(out, kSlotInfo, slotInfo);
    le::put8(out, kMajorRevision, majorRevision);
    le::put8(out, kMinorRevision, minorRevision);
    le::put16(out, kChecksum, checksum);
    le::put8(out, kFunctionCount, functionCount);
    le::put8(out, kCombinedFunctionInfo, combinedFunctionInfo);
    static_assert(kIdStringSize == kEisaIdStringSize);
    std::memcpy(out + kIdString, idString, kIdStringSize);
    le::put16(out, kSlotNumber, slotNumber);
}
