/*
 * Sorts the lines of a wording file into three maps by the form of their key: a number, "pci "
 * with four hexadecimal digits, or "eisa " with three capitals. Reading stops at the first bad
 * line, and the maps then keep what earlier lines put there.
 */
#include "tools/msggen/WordingFile.h"

#include <cctype>
#include <fstream>

namespace msggen {

namespace {
// An empty string gives false, so an empty key is not taken for a number.
bool allOf(const std::string& s, int (*pred)(int)) {
    if (s.empty()) return false;
    for (char c : s)
        if (!pred(static_cast<unsigned char>(c))) return false;
    return true;
}

// False when the key is already there; the earlier text then stays.
template <typename Key>
bool insertOnce(std::map<Key, std::string>& map, const Key& key, const std::string& text) {
    return map.emplace(key, text).second;
}
}  // namespace

bool readWording(const std::string& path, Wording& wording, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = path + ": cannot be read";
        return false;
    }
    std::string line;
    int lineNo = 0;
    while (std::getline(in, line)) {
        ++lineNo;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        std::string where = path + ":" + std::to_string(lineNo) + ": ";
        auto tab = line.find('\t');
        if (tab == std::string::npos || tab + 1 == line.size()) {
            error = where + "expected a key, a tab and a text";
            return false;
        }
        std::string key = line.substr(0, tab), text = line.substr(tab + 1);
        bool fresh = false;
        // The length test comes before std::stoul so that a long number cannot overflow it. 65535
        // is accepted, while 65536 ends as an unknown key.
        if (allOf(key, [](int c) { return std::isdigit(c); }) && key.size() <= 5 &&
            std::stoul(key) <= 0xFFFF) {
            fresh = insertOnce(wording.messages, static_cast<std::uint16_t>(std::stoul(key)), text);
        } else if (key.rfind("pci ", 0) == 0 && key.size() == 8 &&
                   allOf(key.substr(4), [](int c) { return std::isxdigit(c); })) {
            auto id = static_cast<std::uint16_t>(std::stoul(key.substr(4), nullptr, 16));
            fresh = insertOnce(wording.pciVendors, id, text);
        } else if (key.rfind("eisa ", 0) == 0 && key.size() == 8 &&
                   allOf(key.substr(5), [](int c) { return std::isupper(c); })) {
            fresh = insertOnce(wording.eisaMakers, key.substr(5), text);
        } else {
            error = where + "unknown key \"" + key + "\"";
            return false;
        }
        // Repeats are judged by the converted key, so "1016" and "01016" clash, as do "pci 10de"
        // and "pci 10DE".
        if (!fresh) {
            error = where + "\"" + key + "\" is given twice";
            return false;
        }
    }
    return true;
}

}  // namespace msggen
