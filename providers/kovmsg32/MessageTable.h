// The message table of libkovmsg32.so, compiled from messages.txt at build time: entries in
// ascending order of their number.
#pragma once

#include <cstddef>
#include <cstdint>

struct MessageEntry {
    std::uint16_t id;
    const char* text;
};

extern const MessageEntry kMessageTable[];
extern const std::size_t kMessageCount;
