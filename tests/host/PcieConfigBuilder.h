// Configuration bytes of a PCI function written byte by byte from the register layout, for
// the link tests: a header (type 0, or a bridge's type 1 with its bus numbers), a power
// management capability at 0x40 and the PCI Express capability after it, and the same bytes
// as `lspci -xxx` prints them.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace linktest {

struct Express {
    std::uint8_t portType = 0;   // capability register bits 7:4
    std::uint8_t maxSpeed = 0;   // Link Capabilities bits 3:0
    std::uint8_t maxWidth = 0;   // Link Capabilities bits 9:4
    std::uint8_t speed = 0;      // Link Status bits 3:0
    std::uint8_t width = 0;      // Link Status bits 9:4
    std::uint8_t version = 2;    // capability register bits 3:0
    std::uint8_t supported = 0;  // Link Capabilities 2 bits 7:1
    std::size_t at = 0x48;       // where the capability sits
};

struct Function {
    std::uint32_t bus = 0;
    std::uint8_t device = 0;
    std::uint8_t function = 0;
    std::uint16_t vendor = 0x1AF4;
    std::uint16_t deviceId = 0x1000;
    std::uint32_t classCode = 0x020000;        // base class, sub-class, programming interface
    std::optional<std::uint8_t> secondaryBus;  // a type-1 header
    std::optional<Express> express;
};

inline Function make(std::uint32_t bus, std::uint8_t device, std::uint8_t function,
                     std::uint16_t vendor = 0x1AF4, std::uint16_t deviceId = 0x1000,
                     std::uint32_t classCode = 0x020000,
                     std::optional<std::uint8_t> secondaryBus = std::nullopt,
                     std::optional<Express> express = std::nullopt) {
    Function f;
    f.bus = bus;
    f.device = device;
    f.function = function;
    f.vendor = vendor;
    f.deviceId = deviceId;
    f.classCode = classCode;
    f.secondaryBus = secondaryBus;
    f.express = express;
    return f;
}

inline void put16(std::vector<std::uint8_t>& b, std::size_t at, unsigned v) {
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

inline void put32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

inline std::vector<std::uint8_t> configBytes(const Function& f) {
    std::vector<std::uint8_t> b(256, 0);
    put16(b, 0x00, f.vendor);
    put16(b, 0x02, f.deviceId);
    b[0x09] = static_cast<std::uint8_t>(f.classCode);
    b[0x0A] = static_cast<std::uint8_t>(f.classCode >> 8);
    b[0x0B] = static_cast<std::uint8_t>(f.classCode >> 16);
    if (f.secondaryBus) {
        b[0x0E] = 0x01;
        b[0x18] = static_cast<std::uint8_t>(f.bus);
        b[0x19] = *f.secondaryBus;
        b[0x1A] = *f.secondaryBus;
    }
    if (f.express) {
        const Express& e = *f.express;
        put16(b, 0x06, 0x0010);  // Status: capability list
        b[0x34] = 0x40;
        b[0x40] = 0x01;  // power management
        b[0x41] = static_cast<std::uint8_t>(e.at);
        put16(b, 0x42, 0x0003);
        b[e.at] = 0x10;
        b[e.at + 1] = 0x00;
        put16(b, e.at + 0x02, e.version | (e.portType << 4));
        put32(b, e.at + 0x0C, e.maxSpeed | (e.maxWidth << 4) | (7u << 24));  // port number 7
        put16(b, e.at + 0x12, e.speed | (e.width << 4));
        put32(b, e.at + 0x2C, static_cast<std::uint32_t>(e.supported) << 1);
    }
    return b;
}

inline std::string addressText(const Function& f) {
    char text[16];
    std::snprintf(text, sizeof text, "%02x:%02x.%x", static_cast<unsigned>(f.bus),
                  static_cast<unsigned>(f.device), static_cast<unsigned>(f.function));
    return text;
}

// The functions as `lspci -xxx` prints them.
inline std::string lspciDump(const std::vector<Function>& functions) {
    std::string out;
    for (const Function& f : functions) {
        out += addressText(f) + " Class " + std::to_string(f.classCode >> 8) + ": test function\n";
        const auto b = configBytes(f);
        for (std::size_t row = 0; row < b.size(); row += 16) {
            char line[24];
            std::snprintf(line, sizeof line, "%02zx:", row);
            out += line;
            for (std::size_t i = row; i < row + 16; ++i) {
                char pair[4];
                std::snprintf(pair, sizeof pair, " %02x", b[i]);
                out += pair;
            }
            out += '\n';
        }
        out += '\n';
    }
    return out;
}

}  // namespace linktest
