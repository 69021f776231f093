// The EISA configuration file eisacfg.dat: readable descriptions for EISA product
// identifiers. The file is a ten-byte signature followed by product records, each a 14-byte
// header (the record's length, the text's length and offset, the identifier) and a scrambled
// text (see EisaScramble.h). The layout constants are shared with the tool that writes the
// file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "gatherers/eisa/EisaSlotRecord.h"

namespace eisacfg {

inline constexpr const char* kFileName = "eisacfg.dat";

// Nine characters and a zero byte.
inline constexpr const char* kSignature = "SiEiSaCfG";
inline constexpr std::size_t kSignatureSize = 10;
inline constexpr std::size_t kFirstRecordOffset = kSignatureSize;

// Product record header, offsets from the record's start.
inline constexpr std::size_t kRecordLength = 0;
inline constexpr std::size_t kTextLength = 2;
inline constexpr std::size_t kTextOffset = 4;
inline constexpr std::size_t kProductId = 6;
inline constexpr std::size_t kProductIdSize = 8;
inline constexpr std::size_t kRecordHeaderSize = 14;

// The description field of a slot: at most 129 text bytes and a zero byte.
inline constexpr std::size_t kDescriptionSize = 130;
inline constexpr std::size_t kMaxDescriptionLength = kDescriptionSize - 1;

// The text that stands for a missing file or a missing identifier.
inline constexpr std::uint32_t kNoDescriptionMessage = 11009;

}  // namespace eisacfg

// What the EISA gatherer knows about a slot beyond its slot record.
struct EisaDescription {
    std::uint16_t manufacturerMessage = 0;  // 0: no manufacturer known
    char text[eisacfg::kDescriptionSize] = {};
};

// Reads eisacfg.dat from the current directory and returns one description per slot record,
// in the order of the records. Every slot's search starts at the first record, so of two
// records for one identifier the first counts. A file that cannot be opened, and an
// identifier that no record carries, give the text of message 11009; a file shorter than its
// signature, or with another signature, gives empty texts.
//
// A damaged file cannot make the search run away: it ends at a record whose length does
// not lead further into the file, whose text is longer than the description field, or whose
// header or text lies past the end of the file. Nothing is read past the file or written
// past a field.
std::vector<EisaDescription> readDescriptions(const EisaSlotRecord* slots, std::size_t count);
