// Chooses the decoder of a data buffer by its packet ID; a packet with an unknown ID is shown
// as a hex dump.
#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <ostream>

#include "contracts/AdapterDataPacket.h"
#include "contracts/DetailedLayoutPacket.h"
#include "contracts/EisaInfoPacket.h"
#include "contracts/PciInfoPacket.h"
#include "host/bag/DmiBagContents.h"

namespace host {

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
