#include "formats/pcidump/PciDumpWriter.h"

#include <cstdio>

namespace {

constexpr std::size_t kBytesPerLine = 16;

std::string hex2(unsigned v) {
    static const char digits[] = "0123456789abcdef";
    return {digits[(v >> 4) & 15], digits[v & 15]};
}

}  // namespace

std::string pciDumpText(const std::vector<PciDumpFunction>& functions) {
    std::string out;
    char name[64];
    for (const PciDumpFunction& f : functions) {
        const auto& c = f.config;
        const std::size_t whole = c.size() - c.size() % kBytesPerLine;
        if (whole == 0) continue;
        std::snprintf(name, sizeof name, "%04x:%02x:%02x.%x", static_cast<unsigned>(f.domain),
                      static_cast<unsigned>(f.address.bus), static_cast<unsigned>(f.address.device),
                      static_cast<unsigned>(f.address.function));
        out += name;
        out += " Class " + hex2(c[0x0B]) + hex2(c[0x0A]) + ": " + hex2(c[1]) + hex2(c[0]) + ":" +
               hex2(c[3]) + hex2(c[2]) + "\n";
        for (std::size_t line = 0; line < whole; line += kBytesPerLine) {
            // Two digits, three past the first 256 bytes (as `lspci -xxxx` prints them).
            std::snprintf(name, sizeof name, "%02zx:", line);
            out += name;
            for (std::size_t i = line; i < line + kBytesPerLine; ++i) out += " " + hex2(c[i]);
            out += "\n";
        }
        out += "\n";
    }
    return out;
}
