/*
 * Reads one environment variable, through a growing buffer on Windows and getenv elsewhere, and
 * gives null for an unset and for an empty one.
 */
#include "providers/machine/ProviderEnvironment.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <cstdlib>
#endif

#include <vector>

namespace machine {

std::optional<std::string> environmentValue(const char* name) {
#if defined(_WIN32)
    std::vector<char> buffer(256);
    for (;;) {
        DWORD n = GetEnvironmentVariableA(name, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) return std::nullopt;
        if (n < buffer.size()) return std::string(buffer.data(), n);
        // A value of 300 characters makes n 301, so the next pass has room.
        buffer.resize(n + 1);  // n is the size needed, the NUL included
    }
#else
    const char* value = std::getenv(name);
    if (!value || !*value) return std::nullopt;
    return std::string(value);
#endif
}

}  // namespace machine
