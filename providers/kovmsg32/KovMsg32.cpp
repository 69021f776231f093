// libkovmsg32.so: the message-text library of the POSIX build. It exports one function,
// KovMsgLoadString, which reads the compiled message table with the meaning that LoadStringA
// gives a Windows string table, so that both builds yield the same texts.
#include <algorithm>
#include <cstring>
#include <type_traits>

#include "platform/ProviderAbi.h"
#include "providers/kovmsg32/MessageTable.h"

extern "C" __attribute__((visibility("default"))) int KovMsgLoadString(std::uint32_t id,
                                                                       char* buffer, int size) {
    if (!buffer || size <= 0) return 0;
    buffer[0] = '\0';
    // String resource numbers are 16 bits wide; LoadStringA looks up only the low word.
    auto wanted = static_cast<std::uint16_t>(id);
    const MessageEntry* end = kMessageTable + kMessageCount;
    const MessageEntry* it = std::lower_bound(
        kMessageTable, end, wanted,
        [](const MessageEntry& entry, std::uint16_t key) { return entry.id < key; });
    if (it == end || it->id != wanted) return 0;
    std::size_t length = std::strlen(it->text);
    std::size_t room = static_cast<std::size_t>(size) - 1;
    std::size_t n = length < room ? length : room;
    std::memcpy(buffer, it->text, n);
    buffer[n] = '\0';
    return static_cast<int>(n);
}

// The declared type of the entry point and this definition must agree.
static_assert(std::is_same_v<decltype(&KovMsgLoadString), KovMsgLoadStringFn>);
