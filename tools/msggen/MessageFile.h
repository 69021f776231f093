// The message table file that the message-text library is built from.
//
// Lines that start with '#' are comments. Every other line is one message: its number in
// decimal (0 to 65535, ascending), a tab, and the text up to the end of the line. Texts are
// printable ASCII (0x20 to 0x7E), not empty, and taken literally: there are no escapes,
// since no text needs a tab, a line break or a character outside that range.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace msggen {

// A text is acceptable for the table.
bool isTableText(const std::string& text);

// The whole file: `header` lines (each written after "# "), then the messages in ascending
// order.
std::string formatMessageFile(const std::string& header,
                              const std::map<std::uint16_t, std::string>& messages);

}  // namespace msggen
