// Decoder of the "PCIInfo" packet (packet ID 0x10203059): a readable listing with one line
// per PCI function, and a JSON form. Neither reads past `size`; a packet that is short, that
// claims more than it holds, or whose counts are out of range is reported as malformed and
// only the parts that lie whole inside it are decoded.
//
// The packet holds no texts. The descriptions of the functions are in the bag's DMI group 36
// (attribute 3), one row per function, the rows numbered from 0 in packet order; a host that
// has read them passes them in a PciDescriptions map keyed by that row number.
//
// JSON shape (all numbers are JSON integers):
//   {
//     "packetLength": <u32, the length field>,   "packetId": <u32>,
//     "pciPresent":   <u16>,                     "lastBus":  <u16>,
//     "valid":  <bool: false when anything was malformed or cut short>,
//     "errors": [ <text>, ... ],                 (empty when valid)
//     "buses": [                                 (blocks 0 .. min(lastBus, 4) that are whole)
//       { "block": <0..4, position in the packet>, "busNumber": <u16>, "deviceCount": <u16>,
//         "functions": [
//           { "row": <DMI row number>, "vendorId", "deviceId", "command", "status",
//             "revisionId", "baseClass", "subClass", "progIf", "cacheLineSize",
//             "latencyTimer", "headerType", "bist", "deviceNumber", "romBaseLow",
//             "interruptLine", "interruptPin", "minGrant", "maxLatency": <u16 each>,
//             "description": <text, only when the map holds the row> } ] } ]
//   }
// The header fields are present whenever the 30-byte header is; "buses" is always present.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>

namespace host {

// DMI row number (the function's 0-based position in the packet) -> description text.
using PciDescriptions = std::map<std::uint32_t, std::string>;

void printPciPacket(const std::uint8_t* data, std::size_t size, std::ostream& out);
void printPciPacket(const std::uint8_t* data, std::size_t size, std::ostream& out,
                    const PciDescriptions& descriptions);

nlohmann::json pciPacketToJson(const std::uint8_t* data, std::size_t size);
nlohmann::json pciPacketToJson(const std::uint8_t* data, std::size_t size,
                               const PciDescriptions& descriptions);

}  // namespace host
