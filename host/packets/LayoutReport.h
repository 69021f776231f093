// Decoder of the "DetailedLayoutInfo" packet: the machine's physical slots as the detailed
// layout gatherer passes them on. Both functions read only the `size` bytes given; a packet
// that is short, names another packet ID or claims more entries than it holds is reported as
// such, and only the entries that lie wholly inside `size` are decoded.
//
// JSON shape of layoutPacketToJson (keys are stable; numbers are JSON integers):
//   {
//     "packet": "DetailedLayoutInfo",
//     "size": <bytes given>,
//     "valid": <true when none of the problems below was found>,
//     "problems": [<text>, ...],         // empty when valid
//     // the header fields, present only when the 18-byte header is complete:
//     "length": <declared total length>,
//     "packetId": <packet ID, 0x10203066 expected>,
//     "reserved": <the 32-bit word at offset 8, 0 expected>,
//     "slotCount": <number of entries declared>,
//     "firstEntryOffset": <18, or 0 when the gatherer had no slot table>,
//     "wordH": <word H of the slot table>,
//     "slots": [                          // the entries that lie inside the packet
//       {
//         "slot": <1-based position in the table, the DMI group 19 row number>,
//         "typeBits": <32-bit slot type bits>,
//         "types": [<"PCI" | "option-select" | "EISA" | "other">, ...],
//         "unknownTypeBits": <type bits beyond those four, 0 normally>,
//         "pciBus": <16-bit PCI bus number>,
//         "deviceMask": <32-bit PCI device mask>,
//         "pciDevices": [<device numbers set in the mask>, ...],
//         "widthCode": <32-bit slot width code>,
//         "optionSelectSlot": <1-based option-select slot number>,
//         "eisaSlot": <EISA slot number>,
//         "bytes": <the entry's 19 bytes as hex pairs separated by blanks>
//       }, ...
//     ]
//   }
#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <ostream>

namespace host {

void printLayoutPacket(const std::uint8_t* data, std::size_t size, std::ostream& out);
nlohmann::json layoutPacketToJson(const std::uint8_t* data, std::size_t size);

}  // namespace host
