#include "host/text/ReportText.h"

#include <algorithm>
#include <cstdio>

namespace host {

namespace {
constexpr char kDigits[] = "0123456789abcdef";
constexpr std::size_t kBytesPerLine = 16;
}  // namespace

std::string hex(std::uint32_t value, int digits) {
    std::string s = "0x";
    for (int i = digits - 1; i >= 0; --i) s += kDigits[(value >> (4 * i)) & 0xF];
    return s;
}

void hexDump(const std::uint8_t* data, std::size_t size, std::ostream& out,
             const std::string& indent) {
    bool skipping = false;
    for (std::size_t line = 0; line < size; line += kBytesPerLine) {
        // A run of whole lines equal to the one before is shown as one "*" line.
        bool whole = line + kBytesPerLine <= size;
        if (line > 0 && whole &&
            std::equal(data + line, data + line + kBytesPerLine, data + line - kBytesPerLine)) {
            if (!skipping) out << indent << "*\n";
            skipping = true;
            continue;
        }
        skipping = false;
        std::string text = indent;
        for (int i = 7; i >= 0; --i) text += kDigits[(line >> (4 * i)) & 0xF];
        text += "  ";
        std::string chars;
        for (std::size_t i = 0; i < kBytesPerLine; ++i) {
            if (line + i < size) {
                std::uint8_t b = data[line + i];
                text += kDigits[b >> 4];
                text += kDigits[b & 0xF];
                text += ' ';
                chars += (b >= 0x20 && b < 0x7F) ? static_cast<char>(b) : '.';
            } else {
                text += "   ";
            }
            if (i == 7) text += ' ';
        }
        out << text << ' ' << chars << '\n';
    }
}

std::string hexBytes(const std::uint8_t* data, std::size_t size) {
    std::string s;
    s.reserve(size * 3);
    for (std::size_t i = 0; i < size; ++i) {
        if (i) s += ' ';
        s += kDigits[data[i] >> 4];
        s += kDigits[data[i] & 0xF];
    }
    return s;
}

std::string readableText(const std::string& text) {
    std::string out;
    appendReadableText(out, text);
    return out;
}

void appendReadableText(std::string& out, const std::string& text) {
    std::size_t first = 0, last = text.size();
    auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (first < last && blank(text[first])) ++first;
    while (last > first && blank(text[last - 1])) --last;
    if (out.empty()) out.reserve(last - first);
    // Runs of bytes that stay as they are go in whole.
    std::size_t run = first;
    for (std::size_t i = first; i < last; ++i) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (b >= 0x20 && b != 0x7F) continue;
        out.append(text, run, i - run);
        out += "\\x";
        out += kDigits[b >> 4];
        out += kDigits[b & 0xF];
        run = i + 1;
    }
    out.append(text, run, last - run);
}

std::string format(const char* pattern, unsigned long long a, unsigned long long b,
                   unsigned long long c) {
    char text[200];
    std::snprintf(text, sizeof text, pattern, a, b, c);
    return text;
}

}  // namespace host
