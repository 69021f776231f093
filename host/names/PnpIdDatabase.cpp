#include "host/names/PnpIdDatabase.h"

#include <cctype>
#include <string_view>

#include "host/names/DatabaseLines.h"

namespace names {

namespace {

std::string upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

bool PnpIdDatabase::read(std::istream& in, const std::set<std::string>* only) {
    std::set<std::string> wanted;
    if (only)
        for (const std::string& code : *only) wanted.insert(upper(code));
    return forEachLine(in, [&](std::string_view line) {
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.size() < 5 || line[0] == '#' || line[3] != '\t') return;
        bool code = true;
        for (int i = 0; i < 3; ++i)
            code = code && std::isalnum(static_cast<unsigned char>(line[i]));
        std::size_t end = line.size();
        while (end > 4 && (line[end - 1] == ' ' || line[end - 1] == '\t')) --end;
        if (!code || end <= 4) return;
        std::string key = upper(std::string(line.substr(0, 3)));
        // The first line of a code names it.
        if (!only || wanted.count(key)) names_.emplace(std::move(key), line.substr(4, end - 4));
    });
}

std::optional<std::string> PnpIdDatabase::manufacturer(const std::string& code) const {
    auto it = names_.find(upper(code));
    if (it == names_.end()) return std::nullopt;
    return it->second;
}

}  // namespace names
