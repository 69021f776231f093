// The driver's reply to an EISA slot query: a 16-byte header and one 320-byte function block
// per function, built from a machine file's slot object.
#pragma once

#include <cstdint>
#include <string>

#include "providers/machine/JsonFields.h"

namespace machine {

inline constexpr std::size_t kEisaHeaderSize = 16;
inline constexpr std::size_t kEisaFunctionSize = 320;
inline constexpr std::size_t kEisaReturnCode = 4;
inline constexpr std::size_t kEisaSlotInfo = 5;
inline constexpr std::size_t kEisaMajorRevision = 6;
inline constexpr std::size_t kEisaMinorRevision = 7;
inline constexpr std::size_t kEisaChecksum = 8;
inline constexpr std::size_t kEisaFunctionCount = 10;
inline constexpr std::size_t kEisaCombinedInfo = 11;
inline constexpr std::size_t kEisaProductId = 12;
inline constexpr std::uint8_t kEisaNoRecord = 0x83;
inline constexpr unsigned kEisaSlots = 64;

// Function block offsets.
inline constexpr std::size_t kEisaFunctionId = 4;
inline constexpr std::size_t kEisaFunctionInfo = 34;
inline constexpr std::size_t kEisaTypeString = 35;
inline constexpr std::size_t kEisaTypeStringMax = 80;
inline constexpr std::size_t kEisaMemory = 115;
inline constexpr std::size_t kEisaInterrupts = 178;
inline constexpr std::size_t kEisaDma = 192;
inline constexpr std::size_t kEisaPorts = 200;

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
