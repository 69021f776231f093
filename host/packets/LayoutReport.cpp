/*
 * Decodes the bytes of a physical slot packet into one Decoded value, then renders that value as
 * text or JSON. decode makes the bounds checks and collects problems as texts instead of failing,
 * so both renderers show what could be read along with what was wrong. The small helpers turn type
 * bits, device masks and entry bytes into printable forms. No state is kept between calls; only
 * the text form depends on the shared report style, whose verbose flag adds fields.
 */
#include "host/packets/LayoutReport.h"

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "base/ByteOrder.h"
#include "contracts/DetailedLayoutPacket.h"
#include "contracts/PhysicalSlotEntry.h"
#include "formats/smbios/SmbiosSystemSlots.h"
#include "host/packets/ReportStyle.h"
#include "host/text/ReportText.h"

namespace host {

namespace {

struct TypeName {
    std::uint32_t bit;
    const char* name;
};
// The order here is the order of the names in both outputs: an entry with the PCI and EISA bits
// prints as PCI/EISA.
constexpr TypeName kTypeNames[] = {
    {kSlotTypePci, "PCI"},
    {kSlotTypeOptionSelect, "option-select"},
    {kSlotTypeEisa, "EISA"},
    {kSlotTypeUndescribed, "other"},  // a kind of slot that no gatherer describes
};
// Must cover the same bits as kTypeNames. A bit added only to the table would be named and still
// be reported as unknown.
constexpr std::uint32_t kKnownTypeBits =
    kSlotTypePci | kSlotTypeOptionSelect | kSlotTypeEisa | kSlotTypeUndescribed;

// The packet as far as it could be read: header fields when complete, and the entries that
// lie wholly inside the bytes given.
struct Decoded {
    bool haveHeader = false;
    std::uint32_t length = 0;
    std::uint32_t packetId = 0;
    std::uint32_t reserved = 0;
    std::uint16_t slotCount = 0;
    std::uint16_t firstEntry = 0;
    std::uint16_t wordH = 0;
    // Can hold fewer entries than slotCount declares, since decoding stops at the first one that
    // does not fit.
    std::vector<PhysicalSlotEntry> slots;
    std::vector<std::string> problems;
};

// A wrong packet ID, a differing length or a nonzero reserved word is only noted and decoding goes
// on; a short header, a first-entry offset of 0 or one inside the header ends it early. Entries
// are bounded by size, not by the declared length.
Decoded decode(const std::uint8_t* data, std::size_t size) {
    Decoded d;
    if (!data || size < layoutpacket::kHeaderSize) {
        d.problems.push_back("packet of " + std::to_string(size) +
                             " bytes is shorter than its 18-byte header");
        return d;
    }
    d.haveHeader = true;
    d.length = le::get32(data, layoutpacket::kLength);
    d.packetId = le::get32(data, layoutpacket::kPacketId);
    d.reserved = le::get32(data, layoutpacket::kReserved);
    d.slotCount = le::get16(data, layoutpacket::kSlotCount);
    d.firstEntry = le::get16(data, layoutpacket::kFirstEntry);
    d.wordH = le::get16(data, layoutpacket::kWordH);

    if (d.packetId != kLayoutPacketId)
        d.problems.push_back("packet ID " + hex(d.packetId, 8) + " is not " +
                             hex(kLayoutPacketId, 8));
    if (d.length != size)
        d.problems.push_back("declared length " + std::to_string(d.length) + " differs from the " +
                             std::to_string(size) + " bytes given");
    if (d.reserved != 0) d.problems.push_back("reserved word at offset 8 is not 0");
    // Offset 0 means that there is no table, which is no problem as long as the slot count and
    // word H are 0 too.
    if (d.firstEntry == 0) {
        if (d.slotCount != 0 || d.wordH != 0)
            d.problems.push_back("no slot table (first-entry offset 0) but header fields set");
        return d;
    }
    if (d.firstEntry != layoutpacket::kHeaderSize)
        d.problems.push_back("first-entry offset " + std::to_string(d.firstEntry) + " is not 18");
    if (d.firstEntry < layoutpacket::kHeaderSize) return d;  // entries would overlap the header
    for (std::size_t i = 0; i < d.slotCount; ++i) {
        std::size_t start = d.firstEntry + i * kPhysicalSlotEntrySize;
        // With offset 18, a count of 3 and 60 bytes, the entries start at 18, 37 and 56; the third
        // would end at 75, so two are kept and the problem text says 2.
        if (start + kPhysicalSlotEntrySize > size) {
            d.problems.push_back("slot count " + std::to_string(d.slotCount) + " but only " +
                                 std::to_string(i) + " entries fit in the packet");
            break;
        }
        d.slots.emplace_back(data + start);
    }
    return d;
}

// Bits outside the table yield no name, so an entry with only such bits gives an empty list; the
// callers report those bits separately.
std::vector<const char*> typeNames(std::uint32_t typeBits) {
    std::vector<const char*> names;
    for (const TypeName& t : kTypeNames)
        if (typeBits & t.bit) names.push_back(t.name);
    return names;
}

std::vector<int> devicesInMask(std::uint32_t mask) {
    std::vector<int> devices;
    // Bit number equals device number: mask 0x5 gives devices 0 and 2. The unsigned 1u keeps the
    // shift to bit 31 well defined.
    for (int d = 0; d < 32; ++d)
        if (mask & (1u << d)) devices.push_back(d);
    return devices;
}

std::string entryBytes(const PhysicalSlotEntry& entry) {
    std::string text;
    char pair[4];
    for (std::uint8_t b : entry.bytes()) {
        std::snprintf(pair, sizeof pair, "%02x", b);
        if (!text.empty()) text += ' ';
        text += pair;
    }
    return text;
}

}  // namespace

void printLayoutPacket(const std::uint8_t* data, std::size_t size, std::ostream& out) {
    const bool verbose = host::reportStyle().verbose;
    Decoded d = decode(data, size);
    out << "DetailedLayoutInfo packet, " << size << " bytes\n";
    // Problems come before the header check, so that a packet too short to decode still says why.
    for (const std::string& p : d.problems) out << "  MALFORMED: " << p << "\n";
    if (!d.haveHeader) return;
    if (verbose) out << "  length " << d.length << ", packet ID " << hex(d.packetId, 8) << "\n";
    if (d.firstEntry == 0) {
        out << "  no physical slot table\n";
        return;
    }
    out << "  physical slots: " << d.slotCount;
    if (verbose) out << ", word H " << hex(d.wordH, 4);
    out << "\n";
    std::size_t number = 1;
    for (const PhysicalSlotEntry& e : d.slots) {
        out << "  slot " << number++ << ": ";
        std::vector<const char*> names = typeNames(e.typeBits());
        for (std::size_t i = 0; i < names.size(); ++i) out << (i ? "/" : "") << names[i];
        if (names.empty()) out << "no bus";
        out << ", " << host::widthName(e.widthCode());
        if (verbose)
            out << " (type bits " << hex(e.typeBits(), 8) << ", width code " << e.widthCode()
                << ")";
        if (std::uint32_t unknown = e.typeBits() & ~kKnownTypeBits)
            out << ", unknown type bits " << hex(unknown, 8);
        out << "\n";
        // A slot can carry several type bits, so the three address lines are tested separately and
        // one slot may print more than one. Verbose prints them all whatever the bits.
        if (verbose || (e.typeBits() & kSlotTypePci)) {
            char bus[8];
            // Only the low byte of the bus number is shown here; the JSON form keeps the full
            // value.
            std::snprintf(bus, sizeof bus, "%02x", static_cast<unsigned>(e.pciBus()) & 0xFFu);
            out << "    PCI bus " << bus;
            std::vector<int> devices = devicesInMask(e.deviceMask());
            if (devices.empty())
                out << ", no device";
            else
                out << ", device" << (devices.size() > 1 ? "s" : "");
            // Numbers as in the bus:device.function addresses of the PCI lines.
            char number[8];
            for (std::size_t i = 0; i < devices.size(); ++i) {
                std::snprintf(number, sizeof number, "%02x", static_cast<unsigned>(devices[i]));
                out << (i ? ", " : " ") << number;
            }
            if (verbose) out << " (device mask " << hex(e.deviceMask(), 8) << ")";
            out << "\n";
        }
        if (verbose || (e.typeBits() & kSlotTypeOptionSelect))
            out << "    option-select slot " << static_cast<unsigned>(e.posSlot()) << "\n";
        if (verbose || (e.typeBits() & kSlotTypeEisa))
            out << "    EISA slot " << static_cast<unsigned>(e.eisaSlot()) << "\n";
        // The remark about the address depends on firmware evidence here, whereas the JSON writes
        // nothingAtAddress for every slot.
        if (e.hasFirmwareEvidence()) {
            out << "    firmware's usage: " << smbios::currentUsageName(e.firmwareUsage());
            if (e.nothingAtAddress()) out << "; no function answers at its address";
            out << "\n";
        }
    }
}

nlohmann::json layoutPacketToJson(const std::uint8_t* data, std::size_t size) {
    Decoded d = decode(data, size);
    nlohmann::json j;
    j["packet"] = "DetailedLayoutInfo";
    j["size"] = size;
    j["valid"] = d.problems.empty();
    j["problems"] = d.problems;
    // Without a header the JSON ends here and has no slots key; with a header but no slot table,
    // slots is an empty array.
    if (!d.haveHeader) return j;
    j["length"] = d.length;
    j["packetId"] = d.packetId;
    j["reserved"] = d.reserved;
    j["slotCount"] = d.slotCount;
    j["firstEntryOffset"] = d.firstEntry;
    j["wordH"] = d.wordH;
    nlohmann::json slots = nlohmann::json::array();
    std::size_t number = 1;
    for (const PhysicalSlotEntry& e : d.slots) {
        nlohmann::json s;
        s["slot"] = number++;
        s["typeBits"] = e.typeBits();
        s["types"] = typeNames(e.typeBits());
        s["unknownTypeBits"] = e.typeBits() & ~kKnownTypeBits;
        s["pciBus"] = e.pciBus();
        s["deviceMask"] = e.deviceMask();
        s["pciDevices"] = devicesInMask(e.deviceMask());
        s["widthCode"] = e.widthCode();
        s["width"] = host::widthName(e.widthCode());
        s["optionSelectSlot"] = e.posSlot();
        s["eisaSlot"] = e.eisaSlot();
        s["bytes"] = entryBytes(e);
        // Both branches are wrapped as JSON because the conditional needs one common type; null
        // marks a slot without firmware evidence.
        s["firmwareUsage"] =
            e.hasFirmwareEvidence() ? nlohmann::json(e.firmwareUsage()) : nlohmann::json(nullptr);
        s["nothingAtAddress"] = e.nothingAtAddress();
        slots.push_back(std::move(s));
    }
    j["slots"] = std::move(slots);
    return j;
}

}  // namespace host
