#include "host/run/DescriptionFileCheck.h"

#include <cctype>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace host {

namespace {

constexpr std::size_t kFirstRecordBytes = 4096;

bool isHex(const std::string& t) {
    if (t.empty() || t.size() > 4) return false;
    for (char c : t)
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

bool isDecimal(const std::string& t) {
    if (t.empty() || t.size() > 5) return false;
    for (char c : t)
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    return std::stoul(t) <= 0xFFFF;
}

// The next blank-separated token from `at`, skipping blanks and line ends.
std::string token(const std::string& text, std::size_t& at) {
    while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
    const std::size_t start = at;
    while (at < text.size() && !std::isspace(static_cast<unsigned char>(text[at]))) ++at;
    return text.substr(start, at - start);
}

std::string firstRecordProblem(const std::string& text) {
    std::size_t at = 0;
    const std::string id = token(text, at);
    if (id.empty()) return "is empty";
    if (!isHex(id))
        return "cannot be parsed: its first record does not begin with an adapter ID in "
               "hexadecimal (it begins \"" +
               id.substr(0, 16) + "\")";
    const std::string count = token(text, at);
    if (!isDecimal(count))
        return "cannot be parsed: the first record's option count is not a decimal number";
    // The name runs to the end of the line.
    while (at < text.size() && text[at] != '\n') ++at;
    const std::string type = token(text, at);
    if (!isHex(type))
        return "cannot be parsed: the first record's address type is not a hexadecimal "
               "number";
    return "";
}

}  // namespace

DescriptionFile checkDescriptionFile(const std::string& folder) {
    DescriptionFile f;
    f.path = (fs::path(folder) / kDescriptionFileName).string();
    std::error_code ec;
    const auto status = fs::status(f.path, ec);
    if (!fs::exists(status)) {
        f.state = "missing";
        return f;
    }
    if (!fs::is_regular_file(status)) {
        f.state = "unreadable";
        f.problem = "is not a regular file";
        return f;
    }
    std::ifstream in(f.path, std::ios::binary);
    std::string text(kFirstRecordBytes, '\0');
    if (in) in.read(text.data(), static_cast<std::streamsize>(text.size()));
    if (!in && !in.eof()) {
        f.state = "unreadable";
        f.problem = "cannot be read";
        return f;
    }
    text.resize(static_cast<std::size_t>(in.gcount()));
    f.problem = firstRecordProblem(text);
    f.state = f.problem.empty() ? "read" : "unparsable";
    return f;
}

std::string describe(const DescriptionFile& file) {
    if (file.state == "missing")
        return "none (" + file.path + " does not exist; adapters are named by ID)";
    if (file.state == "read") return file.path;
    return file.path + " " + file.problem;
}

}  // namespace host
