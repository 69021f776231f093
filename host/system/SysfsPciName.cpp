#include "host/system/SysfsPciName.h"

#include <cstdio>

namespace host {

std::optional<SysfsPciName> parseSysfsPciName(const std::string& name) {
    unsigned domain = 0, bus = 0, device = 0, function = 0;
    char tail = 0;
    if (std::sscanf(name.c_str(), "%x:%x:%x.%x%c", &domain, &bus, &device, &function, &tail) != 4 ||
        bus > 0xFF || device > 31 || function > 7)
        return std::nullopt;
    return SysfsPciName{domain, bus, static_cast<std::uint8_t>(device),
                        static_cast<std::uint8_t>(function)};
}

}  // namespace host
