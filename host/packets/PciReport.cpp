/*
 * Reads a PCI packet into a Packet of buses and functions, then renders that as text or JSON; the
 * four public functions differ only in the renderer and in whether descriptions are passed. parse
 * makes the bounds checks and records errors, keeping what it decoded before stopping. It also
 * works out the function numbers that the records lack, using the host's own PCI listing from the
 * shared report style, so that listing has to be in place before a packet is parsed.
 */
#include "host/packets/PciReport.h"

#include <cstdio>
#include <map>
#include <vector>

#include "base/ByteOrder.h"
#include "contracts/PciInfoPacket.h"
#include "host/packets/ReportStyle.h"
#include "host/text/ReportText.h"

namespace host {

namespace {

// Indexed by word position in a record, so the order must match the packet's words. toJson uses
// these names as the keys.
const char* const kWordNames[pcipacket::kWordCount] = {
    "vendorId",     "deviceId",   "command",       "status",       "revisionId", "baseClass",
    "subClass",     "progIf",     "cacheLineSize", "latencyTimer", "headerType", "bist",
    "deviceNumber", "romBaseLow", "interruptLine", "interruptPin", "minGrant",   "maxLatency",
};

struct Function {
    // Counts on across buses: three functions on bus 0 take rows 0 to 2 and the first on bus 1
    // gets row 3. Descriptions are looked up by it.
    std::uint32_t row = 0;
    std::uint16_t words[pcipacket::kWordCount] = {};
    int function = -1;  // not known
};

struct Bus {
    // Position in the packet, which need not equal busNumber, the number stored in the block.
    std::size_t block = 0;
    std::uint16_t busNumber = 0;
    // As declared by the block; functions holds fewer when the packet ends inside the records.
    std::uint16_t deviceCount = 0;
    std::vector<Function> functions;
};

struct Packet {
    bool hasHeader = false;
    std::uint32_t length = 0;
    std::uint32_t id = 0;
    std::uint16_t present = 0;
    std::uint16_t lastBus = 0;
    std::vector<std::string> errors;
    std::vector<Bus> buses;
};

// A differing length or a last bus out of range only narrows what is read, and decoding goes on. A
// short header or a foreign packet ID returns at once with no buses.
Packet parse(const std::uint8_t* data, std::size_t size) {
    Packet p;
    if (!data || size < pcipacket::kHeaderSize) {
        // Null data counts as 0 bytes in the message, whatever size says.
        p.errors.push_back(format("%llu bytes, shorter than the %llu-byte header", data ? size : 0,
                                  pcipacket::kHeaderSize));
        return p;
    }
    p.hasHeader = true;
    p.length = le::get32(data, pcipacket::kLength);
    p.id = le::get32(data, pcipacket::kPacketId);
    p.present = le::get16(data, pcipacket::kPresent);
    p.lastBus = le::get16(data, pcipacket::kLastBus);
    if (p.id != kPciPacketId) {
        p.errors.push_back(
            format("packet ID 0x%08llx is not the PCIInfo ID 0x%08llx", p.id, kPciPacketId));
        return p;
    }
    // Only bytes that both the buffer and the packet's own length cover are decoded.
    std::size_t bound = size;
    // With 500 bytes given and a length of 400, decoding ends at 400; with a length of 600 it ends
    // at 500.
    if (p.length != size) {
        p.errors.push_back(
            format("length field says %llu bytes, %llu bytes were given", p.length, size));
        if (p.length < bound) bound = p.length;
    }
    // lastBus is a number and not a count, hence the + 1. A last bus of 7 would ask for 8 blocks;
    // the error is noted and blocks 0 to 4 are decoded.
    std::size_t blocks = std::size_t{p.lastBus} + 1;
    if (blocks > pcipacket::kBusCount) {
        p.errors.push_back(
            format("last bus %llu is beyond bus %llu", p.lastBus, pcipacket::kBusCount - 1));
        blocks = pcipacket::kBusCount;
    }
    std::uint32_t row = 0;
    for (std::size_t b = 0; b < blocks; ++b) {
        std::size_t at = pcipacket::kHeaderSize + b * pcipacket::kBlockSize;
        if (bound < at + pcipacket::kRecords) {
            p.errors.push_back(format("cut short before the block of bus %llu", b));
            break;
        }
        Bus bus;
        bus.block = b;
        bus.busNumber = le::get16(data, at + pcipacket::kBusNumber);
        bus.deviceCount = le::get16(data, at + pcipacket::kDeviceCount);
        // A larger count would run the records past the block, so this block is dropped and the
        // later ones are not read.
        if (bus.deviceCount > pcipacket::kMaxRecords) {
            p.errors.push_back(
                format("bus block %llu claims %llu functions, at most 15 fit", b, bus.deviceCount));
            break;
        }
        bool cut = false;
        for (std::size_t i = 0; i < bus.deviceCount; ++i) {
            std::size_t r = at + pcipacket::kRecords + i * pcipacket::kRecordSize;
            // Whole records read so far are kept: the bus is still added below, and only then does
            // cut end the outer loop.
            if (bound < r + pcipacket::kRecordSize) {
                p.errors.push_back(format("cut short inside the records of bus block %llu", b));
                cut = true;
                break;
            }
            Function f;
            f.row = row++;
            for (std::size_t w = 0; w < pcipacket::kWordCount; ++w)
                f.words[w] = le::get16(data, r + 2 * w);
            bus.functions.push_back(f);
        }
        // The packet keeps no function numbers. A device's first function is function 0
        // (every device has one); the host's own listing of the machine names the others
        // when its functions of that device match the records in order.
        std::map<unsigned, unsigned> nth;
        const auto& known = host::reportStyle().pciFunctions;
        for (Function& f : bus.functions) {
            const unsigned device = f.words[pcipacket::kDeviceNumber];
            // k is the record's ordinal among those of its device on this bus. Say device 3 has
            // two records and the host lists its functions 0 and 2: with matching vendor and
            // device IDs they get 0 and 2. Without a listing the first gets 0 and the second stays
            // -1.
            const unsigned k = nth[device]++;
            auto it = known.find({bus.busNumber, device});
            // The size check must come before the indexing, because a packet can hold more records
            // for a device than the host lists.
            if (it != known.end() && k < it->second.size() &&
                it->second[k].vendorId == f.words[pcipacket::kVendorId] &&
                it->second[k].deviceId == f.words[pcipacket::kDeviceId])
                f.function = static_cast<int>(it->second[k].function);
            else if (k == 0)
                f.function = 0;
        }
        p.buses.push_back(std::move(bus));
        if (cut) break;
    }
    return p;
}

// Writes bus:device.function in hex, such as 00:1f.2, with a question mark for an unknown
// function. Only the low byte of the bus number is used.
std::string address(unsigned bus, const Function& f) {
    char text[32];
    if (f.function >= 0)
        std::snprintf(text, sizeof text, "%02x:%02x.%x", bus & 0xFFu,
                      unsigned{f.words[pcipacket::kDeviceNumber]},
                      static_cast<unsigned>(f.function));
    else
        std::snprintf(text, sizeof text, "%02x:%02x.?", bus & 0xFFu,
                      unsigned{f.words[pcipacket::kDeviceNumber]});
    return text;
}

const char* pinName(std::uint16_t pin) {
    static const char* const kPins[] = {"-", "INTA", "INTB", "INTC", "INTD"};
    // Indexes the table only for 0 to 4; 1 gives INTA, and 5 or more gives a question mark.
    return pin < 5 ? kPins[pin] : "?";
}

void print(const Packet& p, std::ostream& out, const PciDescriptions* descriptions) {
    const bool verbose = host::reportStyle().verbose;
    // In both cases parse returned early right after adding its first error, so front() has an
    // entry to return.
    if (!p.hasHeader || p.id != kPciPacketId) {
        out << "PCIInfo packet: malformed: " << p.errors.front() << "\n";
        return;
    }
    out << "PCIInfo packet: " << p.length << " bytes, "
        << (p.present ? "PCI present" : "PCI not present") << ", last bus " << p.lastBus << "\n";
    for (const auto& e : p.errors) out << "  malformed: " << e << "\n";
    bool guessed = false;
    for (const Bus& bus : p.buses) {
        // The block of a bus the machine lacks is all zero: its bus number reads 0, and it is
        // no second bus 0.
        if (bus.deviceCount == 0 && bus.functions.empty()) {
            out << "  block " << bus.block << ": no bus (an empty block)\n";
            continue;
        }
        out << "  bus " << bus.busNumber;
        if (verbose) out << " (block " << bus.block << ")";
        out << ": " << bus.deviceCount << (bus.deviceCount == 1 ? " function" : " functions")
            << "\n";
        for (const Function& f : bus.functions) {
            char line[160];
            std::snprintf(
                line, sizeof line, "    %s  %04x:%04x  class %02x.%02x.%02x  rev %02x",
                address(bus.busNumber, f).c_str(), unsigned{f.words[pcipacket::kVendorId]},
                unsigned{f.words[pcipacket::kDeviceId]}, unsigned{f.words[pcipacket::kBaseClass]},
                unsigned{f.words[pcipacket::kSubClass]}, unsigned{f.words[pcipacket::kProgIf]},
                unsigned{f.words[pcipacket::kRevisionId]});
            out << line;
            // Set once an address without a function number is printed, so that the footnote
            // explaining it appears once, after all buses.
            guessed = guessed || f.function < 0;
            if (f.words[pcipacket::kInterruptPin] == 0)
                out << "  no interrupt";
            else
                out << "  " << pinName(f.words[pcipacket::kInterruptPin]) << " irq "
                    << f.words[pcipacket::kInterruptLine];
            if (verbose) {
                std::snprintf(
                    line, sizeof line, "  command %04x  status %04x  header %02x  rom %04x",
                    unsigned{f.words[pcipacket::kCommand]}, unsigned{f.words[pcipacket::kStatus]},
                    unsigned{f.words[pcipacket::kHeaderType]},
                    unsigned{f.words[pcipacket::kRomBaseLow]});
                out << line;
            }
            if (descriptions) {
                auto it = descriptions->find(f.row);
                if (it != descriptions->end()) {
                    const std::string text = host::trimmed(it->second);
                    if (!text.empty()) out << "  " << text;
                }
            }
            out << "\n";
        }
    }
    if (guessed)
        out << "  (\".?\": the packet keeps no function numbers, and the host's own listing of "
               "the machine does not give this one)\n";
}

// With a foreign packet ID the header fields are still written and buses is an empty array.
nlohmann::json toJson(const Packet& p, const PciDescriptions* descriptions) {
    nlohmann::json j;
    if (p.hasHeader) {
        j["packetLength"] = p.length;
        j["packetId"] = p.id;
        j["pciPresent"] = p.present;
        j["lastBus"] = p.lastBus;
    }
    j["valid"] = p.errors.empty();
    j["errors"] = p.errors;
    j["buses"] = nlohmann::json::array();
    for (const Bus& bus : p.buses) {
        nlohmann::json b;
        b["block"] = bus.block;
        b["busNumber"] = bus.busNumber;
        b["deviceCount"] = bus.deviceCount;
        b["functions"] = nlohmann::json::array();
        for (const Function& f : bus.functions) {
            nlohmann::json fj;
            fj["row"] = f.row;
            for (std::size_t w = 0; w < pcipacket::kWordCount; ++w) fj[kWordNames[w]] = f.words[w];
            // An unknown function number is null here, while the address text shows the question
            // mark.
            fj["function"] = f.function >= 0 ? nlohmann::json(f.function) : nlohmann::json(nullptr);
            fj["address"] = address(bus.busNumber, f);
            if (descriptions) {
                auto it = descriptions->find(f.row);
                if (it != descriptions->end()) host::putText(fj, "description", it->second);
            }
            b["functions"].push_back(std::move(fj));
        }
        j["buses"].push_back(std::move(b));
    }
    return j;
}

}  // namespace

void printPciPacket(const std::uint8_t* data, std::size_t size, std::ostream& out) {
    print(parse(data, size), out, nullptr);
}

void printPciPacket(const std::uint8_t* data, std::size_t size, std::ostream& out,
                    const PciDescriptions& descriptions) {
    print(parse(data, size), out, &descriptions);
}

nlohmann::json pciPacketToJson(const std::uint8_t* data, std::size_t size) {
    return toJson(parse(data, size), nullptr);
}

nlohmann::json pciPacketToJson(const std::uint8_t* data, std::size_t size,
                               const PciDescriptions& descriptions) {
    return toJson(parse(data, size), &descriptions);
}

}  // namespace host
