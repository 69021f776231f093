// Decoder of the "EISAInfo" packet (packet ID 0x10203054): a readable listing of the EISA
// slot records and of the resource rows of their functions, and a JSON form. Neither reads
// past `size`; a packet that is short, that claims more than it holds, or whose counts are
// out of range is reported as malformed and only the parts that lie whole inside it are
// decoded.
//
// The packet carries the product identifiers but no texts. The description and the
// manufacturer's name of each slot are in the bag's DMI group 37 (attributes 3 and 4), one
// row per slot record, row number = the record's position in the packet + 1; a host that has
// read them passes them in an EisaSlotTexts map keyed by that row number.
//
// JSON shape (numbers are JSON integers, texts are strings; a byte outside printable ASCII
// in a text from the packet is written as \xNN):
//   {
//     "packetLength": <u32, the length field>,  "packetId": <u32>,
//     "slotCount": <u32>,                       "totalFunctions": <u32>,
//     "valid":  <bool: false when anything was malformed or cut short>,
//     "errors": [ <text>, ... ],                (empty when valid)
//     "slots": [                                (the slot records that are whole)
//       { "row": <DMI row number>, "slot": <EISA slot number>, "productId": <7 characters>,
//         "manufacturerCode": <its first 3 characters>, "returnCode", "slotInfo",
//         "slotType": <slotInfo bits 4-5>, "slotTypeName": <"expansion slot",
//         "embedded device", "virtual slot" or "unknown">, "slotInfoBit6": <0 or 1>,
//         "majorRevision", "minorRevision", "checksum", "functionCount",
//         "combinedFunctionInfo",
//         "description", "manufacturer": <texts, only when the map holds the row> } ],
//     "slotZeroRows": [ <row>, ... ],           (every row that slotZeroRowCount counts)
//     "blocks": [                               (one per slot block, in packet order)
//       { "block": <position>, "slot": <slot number of the matching slot record, or null>,
//         "rows": [ <row>, ... ] } ]            (rows that no function filled are left out)
//   }
//   <row> = { "row": <position in its table>, "slotNumber", "functionId", "flags",
//             "typeString": <text, when flags bit 0>,
//             "memory": { "config", "dataSize", "start": <24-bit>, "size" } (flags bit 1),
//             "interrupt": { "config", "irq": <config bits 0-3> }            (flags bit 2),
//             "dma": { "config0", "config1", "channel": <config0 bits 0-2> } (flags bit 3),
//             "port": { "config", "address", "count": <config bits 0-4, + 1> } (flags bit 4) }
// The header fields are present whenever the 36-byte header is; "slots", "slotZeroRows" and
// "blocks" are always present.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>

namespace host {

struct EisaSlotText {
    std::string description;
    std::string manufacturer;
};

// DMI row number of group 37 (slot record position + 1) -> the row's texts.
using EisaSlotTexts = std::map<std::uint32_t, EisaSlotText>;

void printEisaPacket(const std::uint8_t* data, std::size_t size, std::ostream& out);
void printEisaPacket(const std::uint8_t* data, std::size_t size, std::ostream& out,
                     const EisaSlotTexts& texts);

nlohmann::json eisaPacketToJson(const std::uint8_t* data, std::size_t size);
nlohmann::json eisaPacketToJson(const std::uint8_t* data, std::size_t size,
                                const EisaSlotTexts& texts);

}  // namespace host
