#include "host/packets/EisaReport.h"

#include <cstdio>
#include <optional>
#include <vector>

#include "base/ByteOrder.h"
#include "contracts/EisaInfoPacket.h"
#include "contracts/HardwareAccessQuery.h"
#include "host/packets/ReportStyle.h"
#include "host/text/ReportText.h"

namespace host {

namespace {

struct Slot {
    std::uint32_t row = 0;
    std::uint8_t returnCode = 0, slotInfo = 0, major = 0, minor = 0;
    std::uint16_t checksum = 0;
    std::uint8_t functionCount = 0, combinedInfo = 0;
    std::string productId;
    std::uint16_t slotNumber = 0;

    unsigned slotType() const { return (slotInfo >> kEisaSlotTypeShift) & kEisaSlotTypeMask; }
};

struct Row {
    std::size_t position = 0;
    std::uint16_t slotNumber = 0;
    std::uint32_t functionId = 0;
    std::uint8_t flags = 0;
    std::string typeString;
    std::uint8_t memoryConfig = 0, memoryDataSize = 0;
    std::uint32_t memoryStart = 0;
    std::uint16_t memorySize = 0;
    std::uint8_t interrupt = 0, dma0 = 0, dma1 = 0, portConfig = 0;
    std::uint16_t portAddress = 0;
    bool empty = true;  // every byte zero: no function filled it
};

struct Block {
    std::size_t position = 0;
    std::optional<std::uint16_t> slot;
    std::vector<Row> rows;
};

struct Packet {
    bool hasHeader = false;
    std::uint32_t length = 0, id = 0, slotCount = 0, totalFunctions = 0;
    std::vector<std::string> errors;
    std::vector<Slot> slots;
    std::vector<Row> slotZeroRows;
    std::vector<Block> blocks;
};

// The text in a field of `size` bytes up to its first zero byte, with bytes outside
// printable ASCII written as \xNN.
std::string fieldText(const std::uint8_t* field, std::size_t size) {
    std::string text;
    for (std::size_t i = 0; i < size && field[i] != 0; ++i) {
        if (field[i] >= 0x20 && field[i] < 0x7F)
            text += static_cast<char>(field[i]);
        else
            text += format("\\x%02llx", field[i]);
    }
    return text;
}

// The same for texts that come from elsewhere (the bag).
std::string cleanText(const std::string& text) {
    return fieldText(reinterpret_cast<const std::uint8_t*>(text.c_str()), text.size());
}

Row decodeRow(const std::uint8_t* r, std::size_t position) {
    Row row;
    row.position = position;
    row.slotNumber = le::get16(r, eisarow::kSlotNumber);
    row.functionId = le::get32(r, eisarow::kFunctionId);
    row.flags = le::get8(r, eisarow::kFlags);
    row.typeString = fieldText(r + eisarow::kTypeString, eisarow::kTypeStringSize);
    row.memoryConfig = le::get8(r, eisarow::kMemoryConfig);
    row.memoryDataSize = le::get8(r, eisarow::kMemoryDataSize);
    row.memoryStart = le::get16(r, eisarow::kMemoryStartLow) |
                      (static_cast<std::uint32_t>(le::get16(r, eisarow::kMemoryStartHigh)) << 16);
    row.memorySize = le::get16(r, eisarow::kMemorySize);
    row.interrupt = le::get8(r, eisarow::kInterrupt);
    row.dma0 = le::get8(r, eisarow::kDmaConfig0);
    row.dma1 = le::get8(r, eisarow::kDmaConfig1);
    row.portConfig = le::get8(r, eisarow::kPortConfig);
    row.portAddress = le::get16(r, eisarow::kPortAddress);
    for (std::size_t i = 0; i < eisarow::kSize; ++i)
        if (r[i] != 0) row.empty = false;
    return row;
}

void expectField(Packet& p, const std::uint8_t* data, std::size_t offset, std::uint32_t want) {
    std::uint32_t got = le::get32(data, offset);
    if (got != want)
        p.errors.push_back(format("the field at offset %llu is %llu", offset, got) +
                           format(", expected %llu", want));
}

Packet parse(const std::uint8_t* data, std::size_t size) {
    Packet p;
    if (!data || size < eisapacket::kSlotTable) {
        p.errors.push_back(format("%llu bytes, shorter than the %llu-byte header", data ? size : 0,
                                  eisapacket::kSlotTable));
        return p;
    }
    p.hasHeader = true;
    p.length = le::get32(data, eisapacket::kLength);
    p.id = le::get32(data, eisapacket::kPacketId);
    p.slotCount = le::get32(data, eisapacket::kSlotCount);
    p.totalFunctions = le::get32(data, eisapacket::kTotalFunctions);
    if (p.id != kEisaPacketId) {
        p.errors.push_back(
            format("packet ID 0x%08llx is not the EISAInfo ID 0x%08llx", p.id, kEisaPacketId));
        return p;
    }
    // Only bytes that both the buffer and the packet's own length cover are decoded.
    std::size_t bound = size;
    if (p.length != size) {
        p.errors.push_back(
            format("length field says %llu bytes, %llu bytes were given", p.length, size));
        if (p.length < bound) bound = p.length;
    }
    expectField(p, data, eisapacket::kVersion, eisapacket::kVersionValue);
    expectField(p, data, eisapacket::kHeaderSizeField, eisapacket::kHeaderSize);
    expectField(p, data, eisapacket::kSlotRecordSizeField, eisaslotrecord::kSize);
    expectField(p, data, eisapacket::kConstant261Field, eisapacket::kConstant261);

    std::size_t slots = p.slotCount;
    if (slots > eisapacket::kMaxSlotRecords) {
        p.errors.push_back(format("%llu slot records claimed, at most %llu fit", p.slotCount,
                                  eisapacket::kMaxSlotRecords));
        slots = eisapacket::kMaxSlotRecords;
    } else {
        expectField(
            p, data, eisapacket::kSlotTableEndField,
            static_cast<std::uint32_t>(eisapacket::kHeaderSize + eisaslotrecord::kSize * slots));
    }
    for (std::size_t i = 0; i < slots; ++i) {
        std::size_t at = eisapacket::kSlotTable + i * eisaslotrecord::kSize;
        if (bound < at + eisaslotrecord::kSize) {
            p.errors.push_back(format("cut short inside slot record %llu", i));
            return p;
        }
        const std::uint8_t* r = data + at;
        Slot s;
        s.row = static_cast<std::uint32_t>(i + 1);
        s.returnCode = le::get8(r, eisaslotrecord::kReturnCode);
        s.slotInfo = le::get8(r, eisaslotrecord::kSlotInfo);
        s.major = le::get8(r, eisaslotrecord::kMajorRevision);
        s.minor = le::get8(r, eisaslotrecord::kMinorRevision);
        s.checksum = le::get16(r, eisaslotrecord::kChecksum);
        s.functionCount = le::get8(r, eisaslotrecord::kFunctionCount);
        s.combinedInfo = le::get8(r, eisaslotrecord::kCombinedFunctionInfo);
        s.productId = fieldText(r + eisaslotrecord::kIdString, eisaslotrecord::kIdStringSize);
        s.slotNumber = le::get16(r, eisaslotrecord::kSlotNumber);
        p.slots.push_back(std::move(s));
    }
    // Without slot records the packet ends with the slot table; nothing after it is written.
    if (p.slotCount == 0) return p;

    if (bound < eisapacket::kHeaderSize) {
        p.errors.push_back(
            format("cut short before the end of the %llu-byte header", eisapacket::kHeaderSize));
        return p;
    }
    const std::uint32_t slotZeroAt = le::get32(data, eisapacket::kSlotZeroRowsOffset);
    std::size_t slotZeroRows = le::get16(data, eisapacket::kSlotZeroRowCount);
    const std::uint32_t blocksAt = le::get32(data, eisapacket::kSlotBlocksOffset);
    const std::size_t rowsPerBlock = le::get16(data, eisapacket::kRowsPerBlock);
    std::size_t blocks = le::get16(data, eisapacket::kBlockCount);
    if (slotZeroRows > eisapacket::kMaxSlotZeroRows) {
        p.errors.push_back(format("%llu slot-0 rows claimed, at most %llu", slotZeroRows,
                                  eisapacket::kMaxSlotZeroRows));
        slotZeroRows = eisapacket::kMaxSlotZeroRows;
    }
    if (rowsPerBlock != eisapacket::kRowsPerBlockValue) {
        p.errors.push_back(format("%llu rows per block, expected %llu", rowsPerBlock,
                                  eisapacket::kRowsPerBlockValue));
        return p;
    }
    if (blocks > eisapacket::kMaxBlocks) {
        p.errors.push_back(
            format("%llu slot blocks claimed, at most %llu", blocks, eisapacket::kMaxBlocks));
        blocks = eisapacket::kMaxBlocks;
    }
    if (slotZeroAt != eisapacket::kHeaderSize) {
        p.errors.push_back(format("slot-0 rows at offset %llu, expected %llu", slotZeroAt,
                                  eisapacket::kHeaderSize));
        return p;
    }
    if (blocksAt != eisapacket::kHeaderSize + eisarow::kSize * slotZeroRows) {
        p.errors.push_back(format("slot blocks at offset %llu, expected %llu", blocksAt,
                                  eisapacket::kHeaderSize + eisarow::kSize * slotZeroRows));
        return p;
    }

    for (std::size_t i = 0; i < slotZeroRows; ++i) {
        std::size_t at = slotZeroAt + i * eisarow::kSize;
        if (bound < at + eisarow::kSize) {
            p.errors.push_back(format("cut short inside slot-0 row %llu", i));
            return p;
        }
        p.slotZeroRows.push_back(decodeRow(data + at, i));
    }
    // Block k belongs to the k-th slot record other than slot 0.
    std::vector<std::uint16_t> blockSlots;
    for (const Slot& s : p.slots)
        if (s.slotNumber != 0) blockSlots.push_back(s.slotNumber);
    for (std::size_t k = 0; k < blocks; ++k) {
        Block block;
        block.position = k;
        if (k < blockSlots.size()) block.slot = blockSlots[k];
        for (std::size_t i = 0; i < eisapacket::kRowsPerBlockValue; ++i) {
            std::size_t at = blocksAt + (k * eisapacket::kRowsPerBlockValue + i) * eisarow::kSize;
            if (bound < at + eisarow::kSize) {
                p.errors.push_back(format("cut short inside slot block %llu, row %llu", k, i));
                p.blocks.push_back(std::move(block));
                return p;
            }
            Row row = decodeRow(data + at, i);
            if (!row.empty) block.rows.push_back(std::move(row));
        }
        p.blocks.push_back(std::move(block));
    }
    return p;
}

const char* slotTypeName(unsigned type) {
    static const char* const kNames[] = {"expansion slot", "embedded device", "virtual slot",
                                         "unknown"};
    return kNames[type & 3u];
}

const EisaSlotText* textsFor(const EisaSlotTexts* texts, std::uint32_t row) {
    if (!texts) return nullptr;
    auto it = texts->find(row);
    return it == texts->end() ? nullptr : &it->second;
}

// Memory entries keep the start address divided by 256 and the size in KB (0: 64 MB).
std::uint64_t memoryAddress(const Row& r) {
    return std::uint64_t{r.memoryStart} * 256;
}
std::uint64_t memoryBytes(const Row& r) {
    return (r.memorySize == 0 ? 65536ull : std::uint64_t{r.memorySize}) * 1024;
}

std::string sizeText(std::uint64_t bytes) {
    if (bytes % (1024 * 1024) == 0) return std::to_string(bytes / (1024 * 1024)) + " MB";
    return std::to_string(bytes / 1024) + " KB";
}

void printRow(const Row& r, std::ostream& out) {
    const bool verbose = host::reportStyle().verbose;
    char line[200];
    std::snprintf(line, sizeof line, "    row %2zu:", r.position);
    out << line;
    if (verbose) {
        std::snprintf(line, sizeof line, " slot %u  function id %08x  flags %02x",
                      unsigned{r.slotNumber}, unsigned{r.functionId}, unsigned{r.flags});
        out << line;
    } else if (r.functionId != 0) {
        std::snprintf(line, sizeof line, " function id %08x", unsigned{r.functionId});
        out << line;
    }
    if (r.flags & kEisaHasTypeString)
        out << " function \"" << r.typeString << "\"";
    else
        out << " (more entries of the function above)";
    out << "\n";
    if (r.flags & kEisaHasMemory) {
        const std::uint64_t start = memoryAddress(r), bytes = memoryBytes(r);
        std::snprintf(line, sizeof line, "            memory 0x%08llx-0x%08llx (%s)",
                      static_cast<unsigned long long>(start),
                      static_cast<unsigned long long>(start + bytes - 1), sizeText(bytes).c_str());
        out << line;
        if (verbose) {
            std::snprintf(line, sizeof line, "  (config %02x, data size %02x)",
                          unsigned{r.memoryConfig}, unsigned{r.memoryDataSize});
            out << line;
        }
        out << "\n";
    }
    if (r.flags & kEisaHasInterrupts) {
        std::snprintf(line, sizeof line, "            interrupt %u", unsigned{r.interrupt} & 0x0Fu);
        out << line;
        if (verbose) {
            std::snprintf(line, sizeof line, "  (config %02x)", unsigned{r.interrupt});
            out << line;
        }
        out << "\n";
    }
    if (r.flags & kEisaHasDma) {
        std::snprintf(line, sizeof line, "            DMA channel %u", unsigned{r.dma0} & 0x07u);
        out << line;
        if (verbose) {
            std::snprintf(line, sizeof line, "  (config %02x %02x)", unsigned{r.dma0},
                          unsigned{r.dma1});
            out << line;
        }
        out << "\n";
    }
    if (r.flags & kEisaHasPorts) {
        const unsigned count = (unsigned{r.portConfig} & 0x1Fu) + 1;
        if (count == 1)
            std::snprintf(line, sizeof line, "            port 0x%04x", unsigned{r.portAddress});
        else
            std::snprintf(line, sizeof line, "            ports 0x%04x-0x%04x (%u ports)",
                          unsigned{r.portAddress}, unsigned{r.portAddress} + count - 1, count);
        out << line;
        if (verbose) {
            std::snprintf(line, sizeof line, "  (config %02x)", unsigned{r.portConfig});
            out << line;
        }
        out << "\n";
    }
}

void print(const Packet& p, std::ostream& out, const EisaSlotTexts* texts) {
    if (!p.hasHeader || p.id != kEisaPacketId) {
        out << "EISAInfo packet: malformed: " << p.errors.front() << "\n";
        return;
    }
    out << "EISAInfo packet: " << p.length << " bytes, " << p.slotCount
        << (p.slotCount == 1 ? " slot record, " : " slot records, ") << p.totalFunctions
        << (p.totalFunctions == 1 ? " function\n" : " functions\n");
    for (const auto& e : p.errors) out << "  malformed: " << e << "\n";
    const bool verbose = host::reportStyle().verbose;
    for (const Slot& s : p.slots) {
        char line[200];
        std::snprintf(line, sizeof line, "  slot %2u  %s  rev %u.%02u  %s  %u %s",
                      unsigned{s.slotNumber}, s.productId.c_str(), unsigned{s.major},
                      unsigned{s.minor}, slotTypeName(s.slotType()), unsigned{s.functionCount},
                      s.functionCount == 1 ? "function" : "functions");
        out << line;
        if (verbose) {
            std::snprintf(line, sizeof line, "  checksum %04x  info %02x/%02x",
                          unsigned{s.checksum}, unsigned{s.slotInfo}, unsigned{s.combinedInfo});
            out << line;
        }
        out << "\n";
        if (const EisaSlotText* t = textsFor(texts, s.row)) {
            const std::string description = host::trimmed(cleanText(t->description));
            const std::string maker = host::trimmed(cleanText(t->manufacturer));
            if (!description.empty()) out << "           " << description << "\n";
            if (!maker.empty()) out << "           made by " << maker << "\n";
        }
    }
    if (!p.slotZeroRows.empty()) {
        out << "  slot 0 resources:\n";
        for (const Row& r : p.slotZeroRows) printRow(r, out);
    }
    for (const Block& b : p.blocks) {
        if (b.slot && !verbose)
            out << "  slot " << *b.slot;
        else
            out << "  block " << b.position
                << (b.slot ? " (slot " + std::to_string(*b.slot) + ")" : std::string());
        out << " resources:\n";
        for (const Row& r : b.rows) printRow(r, out);
    }
}

nlohmann::json rowToJson(const Row& r) {
    nlohmann::json j;
    j["row"] = r.position;
    j["slotNumber"] = r.slotNumber;
    j["functionId"] = r.functionId;
    j["flags"] = r.flags;
    if (r.flags & kEisaHasTypeString) j["typeString"] = r.typeString;
    if (r.flags & kEisaHasMemory)
        j["memory"] = {{"config", r.memoryConfig},    {"dataSize", r.memoryDataSize},
                       {"start", r.memoryStart},      {"size", r.memorySize},
                       {"address", memoryAddress(r)}, {"bytes", memoryBytes(r)}};
    if (r.flags & kEisaHasInterrupts)
        j["interrupt"] = {{"config", r.interrupt}, {"irq", r.interrupt & 0x0F}};
    if (r.flags & kEisaHasDma)
        j["dma"] = {{"config0", r.dma0}, {"config1", r.dma1}, {"channel", r.dma0 & 0x07}};
    if (r.flags & kEisaHasPorts)
        j["port"] = {{"config", r.portConfig},
                     {"address", r.portAddress},
                     {"count", (r.portConfig & 0x1F) + 1}};
    return j;
}

nlohmann::json toJson(const Packet& p, const EisaSlotTexts* texts) {
    nlohmann::json j;
    if (p.hasHeader) {
        j["packetLength"] = p.length;
        j["packetId"] = p.id;
        j["slotCount"] = p.slotCount;
        j["totalFunctions"] = p.totalFunctions;
    }
    j["valid"] = p.errors.empty();
    j["errors"] = p.errors;
    j["slots"] = nlohmann::json::array();
    for (const Slot& s : p.slots) {
        nlohmann::json sj;
        sj["row"] = s.row;
        sj["slot"] = s.slotNumber;
        sj["productId"] = s.productId;
        sj["manufacturerCode"] = s.productId.substr(0, 3);
        sj["returnCode"] = s.returnCode;
        sj["slotInfo"] = s.slotInfo;
        sj["slotType"] = s.slotType();
        sj["slotTypeName"] = slotTypeName(s.slotType());
        sj["slotInfoBit6"] = (s.slotInfo >> 6) & 1;
        sj["majorRevision"] = s.major;
        sj["minorRevision"] = s.minor;
        sj["checksum"] = s.checksum;
        sj["functionCount"] = s.functionCount;
        sj["combinedFunctionInfo"] = s.combinedInfo;
        if (const EisaSlotText* t = textsFor(texts, s.row)) {
            host::putText(sj, "description", cleanText(t->description));
            host::putText(sj, "manufacturer", cleanText(t->manufacturer));
        }
        j["slots"].push_back(std::move(sj));
    }
    j["slotZeroRows"] = nlohmann::json::array();
    for (const Row& r : p.slotZeroRows) j["slotZeroRows"].push_back(rowToJson(r));
    j["blocks"] = nlohmann::json::array();
    for (const Block& b : p.blocks) {
        nlohmann::json bj;
        bj["block"] = b.position;
        bj["slot"] = b.slot ? nlohmann::json(*b.slot) : nlohmann::json(nullptr);
        bj["rows"] = nlohmann::json::array();
        for (const Row& r : b.rows) bj["rows"].push_back(rowToJson(r));
        j["blocks"].push_back(std::move(bj));
    }
    return j;
}

}  // namespace

void printEisaPacket(const std::uint8_t* data, std::size_t size, std::ostream& out) {
    print(parse(data, size), out, nullptr);
}

void printEisaPacket(const std::uint8_t* data, std::size_t size, std::ostream& out,
                     const EisaSlotTexts& texts) {
    print(parse(data, size), out, &texts);
}

nlohmann::json eisaPacketToJson(const std::uint8_t* data, std::size_t size) {
    return toJson(parse(data, size), nullptr);
}

nlohmann::json eisaPacketToJson(const std::uint8_t* data, std::size_t size,
                                const EisaSlotTexts& texts) {
    return toJson(parse(data, size), &texts);
}

}  // namespace host
