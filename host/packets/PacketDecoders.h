// Chooses the decoder of a data buffer by its packet ID; a packet with an unknown ID is shown
// as a hex dump.
#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <ostream>

#include "host/bag/DmiBagContents.h"

namespace host {

inline constexpr std::uint32_t kAdapterPacketId = 0x1020304D;
inline constexpr std::uint32_t kPciPacketId = 0x10203059;
inline constexpr std::uint32_t kEisaPacketId = 0x10203054;
inline constexpr std::uint32_t kLayoutPacketId = 0x10203066;

// The gatherer name that goes with a packet ID, or null for an unknown ID.
const char* packetKind(std::uint32_t packetId);

// Whether there is a decoder for the ID.
bool hasDecoder(std::uint32_t packetId);

// The readable report of one packet. `bag` supplies the descriptions that the packets do not
// carry (the texts the gatherers wrote into their DMI rows); it may be empty.
void printPacket(std::uint32_t packetId, const std::uint8_t* data, std::size_t size,
                 const BagContents& bag, std::ostream& out);

// The decoded form, or null when there is no decoder for the ID.
nlohmann::json packetToJson(std::uint32_t packetId, const std::uint8_t* data, std::size_t size,
                            const BagContents& bag);

}  // namespace host
