// The name of a PCI function's folder in the kernel's sysfs listing: "dddd:bb:dd.f", the
// domain, bus, device and function in hexadecimal.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace host {

struct SysfsPciName {
    unsigned domain = 0;
    std::uint32_t bus = 0;
    std::uint8_t device = 0;
    std::uint8_t function = 0;
};

// The address a folder's name gives; nullopt for any other name (the listing also holds
// entries that are not functions) and for numbers out of their ranges.
std::optional<SysfsPciName> parseSysfsPciName(const std::string& name);

}  // namespace host
