// A stand-in for the message-text library: every message exists and reads "<id>:" followed
// by a few letters; every seventh one is longer than any text field of the gatherers, so
// that the fields' limits are exercised too.
#include <cstdio>
#include <cstring>

#include "platform/ProviderAbi.h"

extern "C" __attribute__((visibility("default"))) int KovMsgLoadString(std::uint32_t id,
                                                                       char* buffer, int size) {
    if (!buffer || size <= 0) return 0;
    char text[400];
    int n = std::snprintf(text, sizeof text, "%u:msg", static_cast<unsigned>(id));
    if (id % 7 == 0) {
        std::memset(text + n, 'L', 300);
        n += 300;
        text[n] = '\0';
    }
    if (n > size - 1) n = size - 1;
    std::memcpy(buffer, text, static_cast<std::size_t>(n));
    buffer[n] = '\0';
    return n;
}
