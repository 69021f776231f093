/*
 * Checks single texts and lays out the whole table; formatMessageFile does not call isTableText,
 * so its caller must have checked the texts.
 */
#include "tools/msggen/MessageFile.h"

#include <sstream>

namespace msggen {

bool isTableText(const std::string& text) {
    if (text.empty()) return false;
    for (char c : text)
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E)
            return false;
    return true;
}

std::string formatMessageFile(const std::string& header,
                              const std::map<std::uint16_t, std::string>& messages) {
    std::ostringstream out;
    // An empty header line comes out as a bare "#", still a comment.
    std::istringstream lines(header);
    std::string line;
    while (std::getline(lines, line)) out << (line.empty() ? "#" : "# ") << line << '\n';
    for (const auto& [id, text] : messages) out << id << '\t' << text << '\n';
    return out.str();
}

}  // namespace msggen
