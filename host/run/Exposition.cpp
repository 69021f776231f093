/*
 * Builds metric text by appending to one string: family() writes the two comment lines and
 * remembers the name, and each later sample() starts its line with that name, so family() has to
 * come first. Label values and help texts pass through validUtf8() before they are escaped, so the
 * escaping loops work on valid UTF-8.
 */
#include "host/run/Exposition.h"

#include <cmath>
#include <cstdint>
#include <cstdio>

namespace host {

namespace {

constexpr const char* kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// The length of the UTF-8 sequence starting at `i`, or 0 when it is not a valid one
// (overlong forms, surrogates and values past U+10FFFF are invalid).
std::size_t sequenceLength(const std::string& s, std::size_t i) {
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = byte(i);
    if (c < 0x80) return 1;
    std::size_t n;
    std::uint32_t cp;
    // C0 and C1 could only start overlong two-byte forms, so the range begins at C2. The masks
    // keep the payload bits of the lead byte: E2 82 AC gives 0x2, then 0x82, then 0x20AC.
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
        cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        cp = c & 0x07;
    } else {
        return 0;
    }
    // Must come before the continuation bytes are read: a sequence cut off by the end of the text
    // is invalid, not read past.
    if (i + n > s.size()) return 0;
    for (std::size_t k = 1; k < n; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (byte(i + k) & 0x3F);
    }
    // ED A0 80 has the right shape but decodes to D800, a surrogate, and is refused here.
    if (n == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) return 0;
    if (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) return 0;
    return n;
}

std::string trimBlanks(const std::string& s) {
    auto b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return {};
    return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

}  // namespace

std::string validUtf8(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        std::size_t n = sequenceLength(text, i);
        if (n == 0) {
            out += kReplacement;
            // Moving on by one byte keeps a valid character that follows the bad one. A text
            // ending in the cut-off pair E2 82 gets two replacements.
            ++i;
        } else {
            out.append(text, i, n);
            i += n;
        }
    }
    return out;
}

std::string Exposition::escapeLabelValue(const std::string& value) {
    std::string out;
    for (char c : validUtf8(trimBlanks(value))) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '"')
            out += "\\\"";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

std::string Exposition::escapeHelp(const std::string& help) {
    std::string out;
    for (char c : validUtf8(help)) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

std::string Exposition::number(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
    char buffer[64];
    // 3.0 prints as "3"; 2.5 goes on to become "2.500000" and then loses its zeros.
    if (value == std::floor(value) && std::fabs(value) < 1e15) {
        std::snprintf(buffer, sizeof buffer, "%.0f", value);
        return buffer;
    }
    std::snprintf(buffer, sizeof buffer, "%.6f", value);
    std::string s = buffer;
    while (!s.empty() && s.back() == '0') s.pop_back();
    if (!s.empty() && s.back() == '.') s.pop_back();
    return s;
}

void Exposition::family(const std::string& name, const std::string& help, const char* type) {
    current_ = name;
    text_ += "# HELP " + name + " " + escapeHelp(help) + "\n";
    text_ += "# TYPE " + name + " " + type + "\n";
}

void Exposition::sample(const Labels& labels, double value) {
    text_ += current_;
    if (!labels.empty()) {
        text_ += '{';
        for (std::size_t i = 0; i < labels.size(); ++i) {
            if (i) text_ += ',';
            text_ += labels[i].first + "=\"" + escapeLabelValue(labels[i].second) + '"';
        }
        text_ += '}';
    }
    text_ += ' ' + number(value) + '\n';
}

}  // namespace host
