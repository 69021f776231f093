#include "providers/machine/CallTrace.h"

#include <cstdio>

#include "providers/machine/ProviderEnvironment.h"

namespace machine {

void trace(const std::string& line) {
    std::optional<std::string> path = environmentValue(kTraceVariable);
    if (!path) return;
    // Opened per line, so that a trace survives a process that ends without unloading.
    if (FILE* f = std::fopen(path->c_str(), "ab")) {
        std::fwrite(line.data(), 1, line.size(), f);
        std::fputc('\n', f);
        std::fclose(f);
    }
}

bool tracing() {
    return environmentValue(kTraceVariable).has_value();
}

std::string hex(unsigned long long value) {
    char buffer[24];
    std::snprintf(buffer, sizeof buffer, "0x%llX", value);
    return buffer;
}

}  // namespace machine
