// The maker's message-text library "KOVMSG32.DLL", loaded on the first use of a message
// text and kept loaded until the library itself goes away. A process that cannot load it
// ends with exit status 99.
#pragma once

#include <cstdint>

namespace messages {

inline constexpr int kExitNoMessageLibrary = 99;

// Reads message `id` (from `module` when given, else from the message library) into
// `buffer` of `size` characters; the number of characters read, 0 for a missing message.
int loadText(std::uint32_t id, char* buffer, int size, void* module = nullptr);

// Releases the message library; run when the library unloads.
void release();

}  // namespace messages
