// Reader of Windows registry-export files (.reg).
//
// Accepted: a first line "Windows Registry Editor Version 5.00" or "REGEDIT4" (after an
// optional UTF-8 byte-order mark; a UTF-16LE file with its byte-order mark, as regedit
// writes version 5.00 files, is read as UTF-8), CRLF or LF line ends, sections [KEY] and
// deletions [-KEY], values "name"="text" (with the escapes \\ and \") and @="text" for the
// default value, deletions "name"=-, comments from ';' and blank lines. Values of other types
// (dword:, hex:, hex(n):, continued over several lines with a final '\') are not strings.
// Key and value names compare without regard to ASCII case. Later lines override earlier
// ones, as on import: the last assignment of a value counts, and a deleted key or value is
// missing unless it is written again. A section for a subkey makes its parent keys exist.
//
// Anything else is skipped line by line. The file is read whole, at most kMaxFileSize
// (1 MiB) bytes; a larger, missing or unreadable file, one that is not a regular file, or
// one without the header, is no registry: every key is missing.
#include "platform/RegFile.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace platform {

namespace {

constexpr std::size_t kMaxFileSize = 1u << 20;  // 1 MiB

bool readWholeFile(const char* path, std::string& out) {
    out.clear();
    if (!path || !*path) return false;
    // Only a regular file is opened: a FIFO would block the open, a device never ends.
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec) || ec) return false;
    std::FILE* f = std::fopen(path, "rb");
    if (!f) return false;
    char chunk[4096];
    bool ok = true;
    for (;;) {
        std::size_t n = std::fread(chunk, 1, sizeof chunk, f);
        if (n == 0) {
            ok = !std::ferror(f);
            break;
        }
        if (out.size() + n > kMaxFileSize) {
            ok = false;  // too large to be a registry file of ours
            break;
        }
        out.append(chunk, n);
    }
    std::fclose(f);
    return ok;
}

void appendUtf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// The file's text as single-byte (UTF-8) characters.
std::string decode(const std::string& raw) {
    const auto* b = reinterpret_cast<const unsigned char*>(raw.data());
    const std::size_t n = raw.size();
    if (n >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) return raw.substr(3);
    if (n >= 2 && b[0] == 0xFF && b[1] == 0xFE) {
        std::string out;
        out.reserve(n);
        std::size_t i = 2;
        while (i + 1 < n) {
            std::uint32_t u = b[i] | (b[i + 1] << 8);
            i += 2;
            if (u >= 0xD800 && u < 0xDC00 && i + 1 < n) {
                std::uint32_t lo = b[i] | (b[i + 1] << 8);
                if (lo >= 0xDC00 && lo < 0xE000) {
                    i += 2;
                    appendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
                    continue;
                }
            }
            if (u >= 0xD800 && u < 0xE000) u = 0xFFFD;  // a lone surrogate
            appendUtf8(out, u);
        }
        return out;
    }
    return raw;
}

char lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equalNoCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

// `key` lies below `parent`: it begins with parent and a backslash.
bool isBelow(const std::string& key, const std::string& parent) {
    if (key.size() <= parent.size() + 1 || key[parent.size()] != '\\') return false;
    return equalNoCase(key.substr(0, parent.size()), parent);
}

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

std::string trimRight(const std::string& s) {
    std::size_t end = s.size();
    while (end > 0 && (isBlank(s[end - 1]) || s[end - 1] == '\r')) --end;
    return s.substr(0, end);
}

// A quoted string from s[at] == '"': unescapes \\ and \" (another backslash is kept as
// it is) and sets `at` past the closing quote. False when it does not end on the line.
bool parseQuoted(const std::string& s, std::size_t& at, std::string& out) {
    out.clear();
    if (at >= s.size() || s[at] != '"') return false;
    for (std::size_t i = at + 1; i < s.size(); ++i) {
        char c = s[i];
        if (c == '"') {
            at = i + 1;
            return true;
        }
        if (c == '\\' && i + 1 < s.size() && (s[i + 1] == '\\' || s[i + 1] == '"')) {
            out.push_back(s[i + 1]);
            ++i;
            continue;
        }
        out.push_back(c);
    }
    return false;
}

std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(std::move(line));
        start = end + 1;
    }
    return lines;
}

enum class ValueKind { String, Deleted, Other };

}  // namespace

RegistryStatus readRegFileText(const char* path, const char* fullKey, const char* valueName,
                               std::string& text) {
    text.clear();
    std::string raw;
    if (!readWholeFile(path, raw)) return RegistryStatus::KeyMissing;
    const std::vector<std::string> lines = splitLines(decode(raw));
    if (lines.empty()) return RegistryStatus::KeyMissing;
    const std::string header = trimRight(lines[0]);
    if (header != "Windows Registry Editor Version 5.00" && header != "REGEDIT4")
        return RegistryStatus::KeyMissing;

    const std::string key = fullKey ? fullKey : "";
    const std::string wanted = valueName ? valueName : "";  // null: the default value, @
    bool keyFound = false;
    bool valueFound = false;
    bool inKey = false;
    std::string value;

    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        std::size_t at = 0;
        while (at < line.size() && isBlank(line[at])) ++at;
        if (at >= line.size() || line[at] == ';') continue;

        if (line[at] == '[') {
            inKey = false;
            std::size_t close = line.rfind(']');
            if (close == std::string::npos || close <= at) continue;  // not a section
            std::string name = line.substr(at + 1, close - at - 1);
            if (!name.empty() && name[0] == '-') {
                name.erase(0, 1);
                if (equalNoCase(name, key) || isBelow(key, name)) {
                    keyFound = false;
                    valueFound = false;
                }
            } else if (equalNoCase(name, key)) {
                keyFound = true;
                inKey = true;
            } else if (isBelow(name, key)) {
                keyFound = true;  // a subkey makes its parent exist
            }
            continue;
        }

        std::string name;
        if (line[at] == '@') {
            ++at;
        } else if (line[at] == '"') {
            if (!parseQuoted(line, at, name)) continue;
        } else {
            continue;
        }
        while (at < line.size() && isBlank(line[at])) ++at;
        if (at >= line.size() || line[at] != '=') continue;
        ++at;
        while (at < line.size() && isBlank(line[at])) ++at;

        ValueKind kind = ValueKind::Other;
        std::string text;
        if (at < line.size() && line[at] == '"') {
            if (!parseQuoted(line, at, text)) continue;
            kind = ValueKind::String;
        } else if (at < line.size() && line[at] == '-' && trimRight(line.substr(at)) == "-") {
            kind = ValueKind::Deleted;
        } else {
            // dword:, hex:, hex(n): ... possibly continued on the following lines. Data
            // without a type prefix is no value at all: the line is skipped.
            if (line.find(':', at) == std::string::npos) continue;
            while (i + 1 < lines.size()) {
                std::string t = trimRight(lines[i]);
                if (t.empty() || t.back() != '\\') break;
                ++i;
            }
        }
        if (!inKey || !equalNoCase(name, wanted)) continue;
        if (kind == ValueKind::String) {
            valueFound = true;
            value = std::move(text);
        } else {
            valueFound = false;  // deleted, or a value that is not a string
        }
    }

    if (!keyFound) return RegistryStatus::KeyMissing;
    if (!valueFound) return RegistryStatus::ValueMissing;
    text = std::move(value);
    return RegistryStatus::Found;
}

RegistryStatus readRegFileString(const char* path, const char* fullKey, const char* valueName,
                                 char* buffer, std::uint32_t size) {
    std::string value;
    const RegistryStatus status = readRegFileText(path, fullKey, valueName, value);
    if (status != RegistryStatus::Found || !buffer) return status;
    // As RegQueryValueExA: the text and its NUL must fit. A NUL inside the text would cut it
    // short for every reader of the buffer.
    if (value.size() + 1 > size || value.find('\0') != std::string::npos)
        return RegistryStatus::Unusable;
    std::memcpy(buffer, value.c_str(), value.size() + 1);
    return RegistryStatus::Found;
}

}  // namespace platform
