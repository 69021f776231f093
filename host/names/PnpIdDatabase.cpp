#include "host/names/PnpIdDatabase.h"

#include <cctype>

namespace names {

namespace {

std::string upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

bool PnpIdDatabase::read(std::istream& in) {
    bool any = false;
    std::string line;
    while (std::getline(in, line)) {
        any = true;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.size() < 5 || line[0] == '#' || line[3] != '\t') continue;
        bool code = true;
        for (int i = 0; i < 3; ++i)
            code = code && std::isalnum(static_cast<unsigned char>(line[i]));
        std::size_t end = line.size();
        while (end > 4 && (line[end - 1] == ' ' || line[end - 1] == '\t')) --end;
        if (code && end > 4) names_.emplace(upper(line.substr(0, 3)), line.substr(4, end - 4));
    }
    return any;
}

std::optional<std::string> PnpIdDatabase::manufacturer(const std::string& code) const {
    auto it = names_.find(upper(code));
    if (it == names_.end()) return std::nullopt;
    return it->second;
}

}  // namespace names
