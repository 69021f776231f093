/*
 * Turns raw bytes into text for HTML and into link segments. Text is walked byte by byte: ASCII is
 * passed on, replaced or written as a reference, while a higher byte is first checked as the start
 * of a UTF-8 sequence and copied only with its whole sequence. Links need no such check, since
 * their bytes are encoded one at a time.
 */
#include "host/html/HtmlEscape.h"

#include <cstdint>

namespace host::html {

namespace {

constexpr const char* kReplacement = "\xEF\xBF\xBD";

// The length of the well-formed UTF-8 sequence at `i`, or 0.
std::size_t utf8Length(std::string_view s, std::size_t i) {
    const auto b = static_cast<std::uint8_t>(s[i]);
    std::size_t n = 0;
    std::uint32_t min = 0;
    std::uint32_t cp = 0;
    // 0xC0 and 0xC1 could only begin overlong forms and bytes above 0xF4 only code points past
    // U+10FFFF, so neither counts as a lead byte.
    if (b >= 0xC2 && b <= 0xDF) {
        n = 2, min = 0x80, cp = b & 0x1Fu;
    } else if (b >= 0xE0 && b <= 0xEF) {
        n = 3, min = 0x800, cp = b & 0x0Fu;
    } else if (b >= 0xF0 && b <= 0xF4) {
        n = 4, min = 0x10000, cp = b & 0x07u;
    } else {
        return 0;
    }
    if (i + n > s.size()) return 0;
    for (std::size_t k = 1; k < n; ++k) {
        const auto c = static_cast<std::uint8_t>(s[i + k]);
        if ((c & 0xC0u) != 0x80u) return 0;
        cp = (cp << 6) | (c & 0x3Fu);
    }
    // Overlong forms and surrogates have well-formed continuation bytes and are caught only by
    // value: E0 80 80 decodes to 0, below the minimum 0x800, while E2 82 AC decodes to 0x20AC and
    // passes.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return n;
}

}  // namespace

std::string escape(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    for (std::size_t i = 0; i < text.size();) {
        const char c = text[i];
        const auto b = static_cast<std::uint8_t>(c);
        if (b >= 0x80) {
            const std::size_t n = utf8Length(text, i);
            if (n == 0) {
                out += kReplacement;
                // Only one byte is skipped, so valid text after a broken lead byte survives: E2
                // followed by "A" gives U+FFFD and then "A".
                ++i;
            } else {
                out.append(text.substr(i, n));
                i += n;
            }
            continue;
        }
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            case '\t':
            case '\n':
                out += c;
                break;
            default:
                // A carriage return lands here too, so a CR LF pair becomes U+FFFD and a newline.
                if (b < 0x20 || b == 0x7F)
                    out += kReplacement;
                else
                    out += c;
        }
        ++i;
    }
    return out;
}

std::string linkSegment(std::string_view name) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (char c : name) {
        // Unsigned, because a negative char would give a negative index into kHex. '#' is 0x23 and
        // becomes "%23".
        const auto b = static_cast<std::uint8_t>(c);
        if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') ||
            b == '-' || b == '.' || b == '_' || b == '~') {
            out += c;
        } else {
            out += '%';
            out += kHex[b >> 4];
            out += kHex[b & 0xFu];
        }
    }
    return out;
}

}  // namespace host::html
