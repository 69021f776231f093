// Decoder of the "AdapterData" packet (packet ID 0x1020304D): the adapters of the
// option-select bus, slot by slot, with their option settings, and the system board. A
// readable report and a JSON form. Neither reads past `size`. A packet that is short, claims
// more bytes than it holds, or whose records do not fit is reported as malformed; only the
// records that lie whole inside it are decoded.
//
// Texts are single-byte; in JSON each byte becomes the character of the same number
// (ISO 8859-1), so the document is always valid UTF-8.
//
// JSON shape (numbers are JSON integers):
//   {
//     "packetLength": <u32, the length field>,   "packetId": <u32>,
//     "descriptionFileRead": <u16, 1 when adapter.dat was read>,
//     "systemBoardPresent":  <u16, 1 when the last record is the system board's>,
//     "slotCount": <u16>,  "wordE": <u16>,  "wordF": <u16>,  "busKind": <u16>,
//     "firstRecordOffset": <u32>,  "recordFixedSize": <u32>,
//     "valid":  <bool: false when anything was malformed or cut short>,
//     "errors": [ <text>, ... ],                       (empty when valid)
//     "slots": [ <record>, ... ],                      (the slot records that are whole)
//     "systemBoard": <record> or null
//   }
//   <record>:
//     { "slot": <0-based slot index; absent for the system board>,
//       "adapterId": <u16>,  "adapterIdHex": <four upper-case hex digits>,
//       "empty": <bool, adapter ID FFFF>,
//       "recordLength": <u16>,  "addressType": <u16>,  "slotFlags": <u16>,
//       "optionBytes": [ <u16> x 4 ],
//       "name": <text>,
//       "options": [ { "name": <text>, "setting": <text> }, ... ] }
// The header fields are present whenever the 32-byte header is; "slots", "systemBoard",
// "valid" and "errors" are always present.
#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <ostream>

namespace host {

void printAdapterPacket(const std::uint8_t* data, std::size_t size, std::ostream& out);

nlohmann::json adapterPacketToJson(const std::uint8_t* data, std::size_t size);

}  // namespace host
