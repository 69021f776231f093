#include "host/packets/AdapterReport.h"

#include <cstdio>
#include <string>
#include <vector>

#include "base/ByteOrder.h"
#include "contracts/AdapterDataPacket.h"
#include "host/packets/ReportStyle.h"
#include "host/text/ReportText.h"

namespace host {

namespace {

struct Option {
    std::string name;
    std::string setting;
};

struct Record {
    std::uint16_t adapterId = 0;
    std::uint16_t recordLength = 0;
    std::uint16_t addressType = 0;
    std::uint16_t slotFlags = 0;
    std::uint16_t optionBytes[4] = {};
    std::string name;
    std::vector<Option> options;
};

struct Packet {
    bool hasHeader = false;
    std::uint32_t length = 0;
    std::uint32_t id = 0;
    std::uint16_t fileRead = 0;
    std::uint16_t systemBoardPresent = 0;
    std::uint16_t slotCount = 0;
    std::uint16_t wordE = 0;
    std::uint16_t wordF = 0;
    std::uint16_t busKind = 0;
    std::uint32_t firstRecord = 0;
    std::uint32_t fixedSize = 0;
    std::vector<Record> slots;
    bool hasSystemBoard = false;
    Record systemBoard;
    std::vector<std::string> errors;
};

// The NUL-terminated text at `at`, which must end before `end`; advances `at` past its NUL.
bool takeText(const std::uint8_t* data, std::size_t& at, std::size_t end, std::string& text) {
    for (std::size_t i = at; i < end; ++i) {
        if (data[i] == 0) {
            text.assign(reinterpret_cast<const char*>(data + at), i - at);
            at = i + 1;
            return true;
        }
    }
    return false;
}

// Decodes the record at `at` (which must end by `end`) into `r`; an error text on failure.
std::string decodeRecord(const std::uint8_t* data, std::size_t at, std::size_t end, Record& r) {
    if (end - at < adapterrecord::kFixedSize)
        return format("needs %llu bytes for its fixed part but %llu remain",
                      adapterrecord::kFixedSize, end - at);
    const std::uint8_t* p = data + at;
    r.adapterId = le::get16(p, adapterrecord::kAdapterId);
    r.recordLength = le::get16(p, adapterrecord::kRecordLength);
    const std::uint32_t textOffset = le::get32(p, adapterrecord::kTextOffset);
    const std::uint16_t optionCount = le::get16(p, adapterrecord::kOptionCount);
    r.addressType = le::get16(p, adapterrecord::kAddressType);
    for (std::size_t b = 0; b < 4; ++b)
        r.optionBytes[b] = le::get16(p, adapterrecord::kOptionBytes + 2 * b);
    r.slotFlags = le::get16(p, adapterrecord::kSlotFlags);
    if (r.recordLength < adapterrecord::kFixedSize || r.recordLength > end - at)
        return format("has record length %llu, outside %llu to the %llu bytes that remain",
                      r.recordLength, adapterrecord::kFixedSize, end - at);
    if (textOffset < adapterrecord::kFixedSize || textOffset >= r.recordLength)
        return format("has its texts at offset %llu, outside its %llu bytes", textOffset,
                      r.recordLength);
    if (optionCount > adapterrecord::kMaxOptions)
        return format("claims %llu options, more than %llu", optionCount,
                      adapterrecord::kMaxOptions);
    std::size_t t = at + textOffset;
    const std::size_t recordEnd = at + r.recordLength;
    if (!takeText(data, t, recordEnd, r.name)) return "has an adapter name without its end";
    for (std::uint16_t i = 0; i < optionCount; ++i) {
        Option o;
        if (!takeText(data, t, recordEnd, o.name) || !takeText(data, t, recordEnd, o.setting))
            return format("has option %llu of %llu without its end", i + 1, optionCount);
        r.options.push_back(std::move(o));
    }
    return {};
}

Packet decode(const std::uint8_t* data, std::size_t size) {
    Packet k;
    if (!data || size < adapterpacket::kHeaderSize) {
        k.errors.push_back(format("%llu bytes are too few for the %llu-byte header",
                                  data ? size : 0, adapterpacket::kHeaderSize));
        return k;
    }
    k.hasHeader = true;
    k.length = le::get32(data, adapterpacket::kTotalLength);
    k.id = le::get32(data, adapterpacket::kPacketId);
    k.fileRead = le::get16(data, adapterpacket::kFileRead);
    k.systemBoardPresent = le::get16(data, adapterpacket::kSystemBoardPresent);
    k.slotCount = le::get16(data, adapterpacket::kSlotCount);
    k.wordE = le::get16(data, adapterpacket::kWordE);
    k.wordF = le::get16(data, adapterpacket::kWordF);
    k.busKind = le::get16(data, adapterpacket::kBusKind);
    k.firstRecord = le::get32(data, adapterpacket::kFirstRecordOffset);
    k.fixedSize = le::get32(data, adapterpacket::kRecordFixedSize);

    if (k.id != kAdapterPacketId)
        k.errors.push_back(format("packet ID 0x%08llx is not 0x%08llx", k.id, kAdapterPacketId));
    std::size_t end = size;
    if (k.length > size)
        k.errors.push_back(
            format("the length field says %llu bytes but only %llu are present", k.length, size));
    else if (k.length < adapterpacket::kHeaderSize)
        k.errors.push_back(
            format("the length field says %llu bytes, less than the header", k.length));
    else
        end = k.length;
    if (k.fixedSize != adapterrecord::kFixedSize) {
        k.errors.push_back(format("records have a fixed part of %llu bytes, not %llu", k.fixedSize,
                                  adapterrecord::kFixedSize));
        return k;
    }
    if (k.firstRecord < adapterpacket::kHeaderSize || k.firstRecord > end) {
        k.errors.push_back(format("the first record is at offset %llu, outside %llu to %llu",
                                  k.firstRecord, adapterpacket::kHeaderSize, end));
        return k;
    }

    const std::size_t records = std::size_t{k.slotCount} + (k.systemBoardPresent ? 1 : 0);
    std::size_t at = k.firstRecord;
    for (std::size_t i = 0; i < records; ++i) {
        Record r;
        const std::string problem = decodeRecord(data, at, end, r);
        if (!problem.empty()) {
            k.errors.push_back(format("record %llu at offset %llu ", i + 1, at) + problem);
            return k;
        }
        at += r.recordLength;
        if (i < k.slotCount) {
            k.slots.push_back(std::move(r));
        } else {
            k.systemBoard = std::move(r);
            k.hasSystemBoard = true;
        }
    }
    if (at != end) k.errors.push_back(format("%llu bytes follow the last record", end - at));
    return k;
}

// Single-byte text as UTF-8, each byte taken as the character of the same number.
std::string utf8(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// For the readable report: the text without its surrounding blanks (names from adapter.dat
// bring a blank in front), control characters shown as \xNN.
std::string printable(const std::string& text) {
    std::string out;
    for (unsigned char c : host::trimmed(text)) {
        if (c < 0x20 || c == 0x7F)
            out += format("\\x%02llx", c);
        else
            out += static_cast<char>(c);
    }
    return out;
}

// What the slot flags say of the slot's width, as the layout gatherer reads them.
const char* slotWidth(std::uint16_t flags) {
    if (flags == 3 || flags == 7) return "16-bit slot";
    if (flags == 11 || flags == 15) return "32-bit slot";
    return nullptr;
}

nlohmann::json recordJson(const Record& r) {
    nlohmann::json j;
    j["adapterId"] = r.adapterId;
    j["adapterIdHex"] = format("%04llx", r.adapterId);
    j["empty"] = r.adapterId == adapterrecord::kEmptySlot;
    j["recordLength"] = r.recordLength;
    j["addressType"] = r.addressType;
    j["slotFlags"] = r.slotFlags;
    j["optionBytes"] = nlohmann::json::array();
    for (std::uint16_t b : r.optionBytes) j["optionBytes"].push_back(b);
    host::putText(j, "name", utf8(r.name));
    j["options"] = nlohmann::json::array();
    for (const Option& o : r.options) {
        nlohmann::json oj = nlohmann::json::object();
        host::putText(oj, "name", utf8(o.name));
        host::putText(oj, "setting", utf8(o.setting));
        j["options"].push_back(std::move(oj));
    }
    return j;
}

void printRecord(const Record& r, const std::string& title, std::ostream& out) {
    const bool verbose = host::reportStyle().verbose;
    out << "  " << title << ": ";
    if (r.adapterId == adapterrecord::kEmptySlot)
        out << "empty";
    else
        out << "adapter " << format("%04llx", r.adapterId);
    const std::string name = printable(r.name);
    if (!name.empty()) out << ", " << name;
    out << "\n";
    out << "      option bytes";
    for (std::uint16_t b : r.optionBytes) out << format(b > 0xFF ? " %04llx" : " %02llx", b);
    if (const char* width = slotWidth(r.slotFlags)) out << ", " << width;
    if (verbose)
        out << format(", slot flags 0x%04llx, address type %llu", r.slotFlags, r.addressType);
    out << "\n";
    for (const Option& o : r.options)
        out << "      " << printable(o.name) << ": " << printable(o.setting) << "\n";
}

}  // namespace

void printAdapterPacket(const std::uint8_t* data, std::size_t size, std::ostream& out) {
    const Packet k = decode(data, size);
    out << "AdapterData packet, " << size << " bytes";
    if (k.hasHeader) {
        out << " (length field " << k.length << ")\n";
        out << "  adapter.dat: "
            << (k.fileRead ? "opened by the library" : "not found by the library")
            << "; system board record: " << (k.systemBoardPresent ? "present" : "absent") << "\n";
        out << format("  %llu option-select slots", k.slotCount);
        if (host::reportStyle().verbose)
            out << format(", bus kind %llu, ", k.busKind)
                << format("word E 0x%04llx, word F 0x%04llx", k.wordE, k.wordF);
        out << "\n";
    } else {
        out << "\n";
    }
    for (std::size_t i = 0; i < k.slots.size(); ++i)
        printRecord(k.slots[i], format("slot %llu", i + 1), out);
    if (k.hasSystemBoard) printRecord(k.systemBoard, "system board", out);
    for (const std::string& e : k.errors) out << "  MALFORMED: " << e << "\n";
}

nlohmann::json adapterPacketToJson(const std::uint8_t* data, std::size_t size) {
    const Packet k = decode(data, size);
    nlohmann::json j = nlohmann::json::object();
    if (k.hasHeader) {
        j["packetLength"] = k.length;
        j["packetId"] = k.id;
        j["descriptionFileRead"] = k.fileRead;
        j["systemBoardPresent"] = k.systemBoardPresent;
        j["slotCount"] = k.slotCount;
        j["wordE"] = k.wordE;
        j["wordF"] = k.wordF;
        j["busKind"] = k.busKind;
        j["firstRecordOffset"] = k.firstRecord;
        j["recordFixedSize"] = k.fixedSize;
    }
    j["valid"] = k.errors.empty();
    j["errors"] = k.errors;
    j["slots"] = nlohmann::json::array();
    for (std::size_t i = 0; i < k.slots.size(); ++i) {
        nlohmann::json r = recordJson(k.slots[i]);
        r["slot"] = i;
        j["slots"].push_back(std::move(r));
    }
    j["systemBoard"] = k.hasSystemBoard ? recordJson(k.systemBoard) : nlohmann::json(nullptr);
    return j;
}

}  // namespace host
