// The driver's reply to an EISA slot query (contracts/HardwareAccessQuery.h), built from a
// machine file's slot object.
#pragma once

#include <cstdint>
#include <string>

#include "contracts/HardwareAccessQuery.h"
#include "formats/machine/JsonFields.h"

namespace machine {

// The return code of a slot that holds no record (any value but 0 says so).
inline constexpr std::uint8_t kEisaNoRecord = 0x83;
inline constexpr unsigned kEisaSlots = 64;

// "ABC1234" -> the four stored bytes of the compressed identifier.
Bytes compressEisaId(const std::string& id, const std::string& key);

// One 320-byte function block from a function object.
Bytes eisaFunctionBlock(const Json& function, const std::string& key);

struct EisaSlot {
    unsigned slot = 0;
    bool fail = false;
    Bytes reply;  // header and function blocks
};

EisaSlot parseEisaSlot(const Json& value, const std::string& key);

// The reply for a slot that holds no record.
Bytes eisaEmptySlotReply();

}  // namespace machine
