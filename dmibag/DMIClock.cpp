#include "dmibag/DMIClock.h"

#include <mutex>

namespace dmiclock {

std::uint32_t fromLocalTime(const std::tm& t) {
    return (static_cast<std::uint32_t>(t.tm_year) - 90u) * 31104000u +
           static_cast<std::uint32_t>(t.tm_yday) * 86400u +
           static_cast<std::uint32_t>(t.tm_hour) * 3600u +
           static_cast<std::uint32_t>(t.tm_min) * 60u + static_cast<std::uint32_t>(t.tm_sec);
}

std::uint32_t now() {
    // std::localtime may share one buffer between threads: copy it out under a lock.
    static std::mutex guard;
    std::time_t seconds = std::time(nullptr);
    std::tm local{};
    {
        std::lock_guard<std::mutex> lock(guard);
        const std::tm* t = std::localtime(&seconds);
        if (!t) return 0;
        local = *t;
    }
    return fromLocalTime(local);
}

}  // namespace dmiclock
