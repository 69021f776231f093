/*
 * Reads the two naming databases line by line into the caller's maps, passing over lines of any
 * other shape without an error. The first name for a key stays, including one already in the map.
 */
#include "tools/msggen/NameDatabase.h"

#include <cctype>
#include <fstream>

namespace msggen {

namespace {
void stripLineEnd(std::string& line) {
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
}

bool isHex(char c) {
    return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}
}  // namespace

bool readPciIds(const std::string& path, std::map<std::uint16_t, std::string>& vendors,
                std::string& version) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::string line;
    while (std::getline(in, line)) {
        stripLineEnd(line);
        // Searching backwards from position 0 matches only at the start of the line; the first
        // version found is kept.
        static const std::string kVersion = "#\tVersion: ";
        if (version.empty() && line.rfind(kVersion, 0) == 0) version = line.substr(kVersion.size());
        // A vendor line is four hex digits at the start of the line, two blanks, the name.
        if (line.size() < 7 || !isHex(line[0]) || !isHex(line[1]) || !isHex(line[2]) ||
            !isHex(line[3]) || line[4] != ' ' || line[5] != ' ')
            continue;
        // The four digits were checked above, so the conversion cannot throw and fits 16 bits.
        auto id = static_cast<std::uint16_t>(std::stoul(line.substr(0, 4), nullptr, 16));
        vendors.emplace(id, line.substr(6));  // the first line for an ID counts
    }
    return true;
}

bool readPnpIds(const std::string& path, std::map<std::string, std::string>& makers) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::string line;
    while (std::getline(in, line)) {
        stripLineEnd(line);
        // The code is taken as it stands; at least one character must follow the tab.
        if (line.size() < 5 || line[3] != '\t') continue;
        makers.emplace(line.substr(0, 3), line.substr(4));
    }
    return true;
}

}  // namespace msggen
