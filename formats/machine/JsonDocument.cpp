#include "formats/machine/JsonDocument.h"

#include <algorithm>

#include "base/HexDigit.h"

namespace machine {

namespace {

using Kind = JsonValue::Kind;

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// The four hexadecimal digits at `p` as a number, or -1.
long hex4(std::string_view text, std::size_t p) {
    if (p + 4 > text.size()) return -1;
    long v = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        const int d = hexdigit::value(text[p + i]);
        if (d < 0) return -1;
        v = v * 16 + d;
    }
    return v;
}

void appendUtf8(std::string& out, unsigned long cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | cp >> 6);
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | cp >> 12);
        out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | cp >> 18);
        out += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
        out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// A string's raw text (between its quotes, already checked by the parser) decoded.
std::string decode(std::string_view raw) {
    if (raw.find('\\') == std::string_view::npos) return std::string(raw);
    std::string out;
    out.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] != '\\') {
            out += raw[i];
            continue;
        }
        const char e = raw[++i];
        switch (e) {
            case 'b':
                out += '\b';
                break;
            case 'f':
                out += '\f';
                break;
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case 't':
                out += '\t';
                break;
            case 'u': {
                unsigned long cp = static_cast<unsigned long>(hex4(raw, i + 1));
                i += 4;
                if (cp >= 0xD800 && cp < 0xDC00) {  // the parser saw its low half follow
                    const unsigned long low = static_cast<unsigned long>(hex4(raw, i + 3));
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                    i += 6;
                }
                appendUtf8(out, cp);
                break;
            }
            default:
                out += e;
                break;  // '"', '\\', '/'
        }
    }
    return out;
}

}  // namespace

// The parser keeps the containers that are open on a stack of its own, so that nesting costs
// a few bytes per level and never the call stack.
class JsonParser {
  public:
    JsonParser(const std::string& text, std::vector<JsonDocument::Node>& nodes)
        : text_(text), nodes_(nodes) {}

    void run() {
        if (text_.size() > JsonDocument::kValueMask)
            fail("the text is 256 MiB or longer, more than a JSON document here may hold");
        // No value takes less than two bytes of text beside its siblings but the last, so
        // this is enough; pages never written are never touched.
        nodes_.reserve(text_.size() / 2 + 2);
        for (;;) {
            if (value()) {
                // The value just read, or just closed, is one more child of the innermost
                // open container; after it comes a comma or that container's end.
                for (;;) {
                    if (open_.empty()) {
                        skipSpace();
                        if (pos_ != text_.size()) fail("text after the end of the document");
                        return;
                    }
                    Open& top = open_.back();
                    ++top.children;
                    skipSpace();
                    const char close = top.object ? '}' : ']';
                    if (pos_ < text_.size() && text_[pos_] == ',') {
                        ++pos_;
                        if (top.object) key();
                        break;
                    }
                    if (pos_ < text_.size() && text_[pos_] == close) {
                        ++pos_;
                        finish();
                        continue;
                    }
                    fail(top.object ? "expected ',' or '}'" : "expected ',' or ']'");
                }
            }
        }
    }

  private:
    // Far deeper than any machine file needs; it keeps the stack of open containers small
    // whatever the text.
    static constexpr std::size_t kMaxDepth = 512;

    struct Open {
        std::uint32_t node;
        std::uint32_t children;
        bool object;
    };

    [[noreturn]] void fail(const std::string& what) const {
        const std::size_t at = std::min(pos_, text_.size());
        const std::size_t line =
            1 + static_cast<std::size_t>(std::count(text_.begin(), text_.begin() + at, '\n'));
        const std::size_t lineStart = text_.rfind('\n', at == 0 ? 0 : at - 1);
        const std::size_t column =
            lineStart == std::string::npos || at == 0 ? at + 1 : at - lineStart;
        throw JsonSyntaxError("line " + std::to_string(line) + ", column " +
                              std::to_string(column) + ": " +
                              (pos_ >= text_.size() ? what + " (the text ends)" : what));
    }

    void skipSpace() {
        while (pos_ < text_.size() && isSpace(text_[pos_])) ++pos_;
    }

    void add(Kind kind, std::size_t value, std::size_t tail) {
        nodes_.push_back({static_cast<std::uint32_t>(
                              static_cast<std::uint32_t>(kind) << JsonDocument::kKindShift | value),
                          static_cast<std::uint32_t>(tail)});
    }

    // Reads one value; false when it opened a container that is not yet closed.
    bool value() {
        skipSpace();
        if (pos_ >= text_.size()) fail("expected a value");
        const char c = text_[pos_];
        if (c == '{' || c == '[') {
            if (open_.size() == kMaxDepth)
                fail("values nested more than " + std::to_string(kMaxDepth) + " deep");
            open_.push_back({static_cast<std::uint32_t>(nodes_.size()), 0, c == '{'});
            add(c == '{' ? Kind::Object : Kind::Array, 0, 0);
            ++pos_;
            skipSpace();
            if (pos_ < text_.size() && text_[pos_] == (c == '{' ? '}' : ']')) {
                ++pos_;
                finish();
                return true;
            }
            if (c == '{') key();
            return false;
        }
        if (c == '"') {
            string();
        } else if (c == '-' || isDigit(c)) {
            number();
        } else if (literal("true")) {
            add(Kind::True, pos_ - 4, 4);
        } else if (literal("false")) {
            add(Kind::False, pos_ - 5, 5);
        } else if (literal("null")) {
            add(Kind::Null, pos_ - 4, 4);
        } else {
            fail("expected a value");
        }
        return true;
    }

    // Closes the innermost open container.
    void finish() {
        const Open top = open_.back();
        open_.pop_back();
        JsonDocument::Node& n = nodes_[top.node];
        n.head = (n.head & ~JsonDocument::kValueMask) | top.children;
        n.tail = static_cast<std::uint32_t>(nodes_.size());
    }

    // A member's name and the colon after it.
    void key() {
        skipSpace();
        if (pos_ >= text_.size() || text_[pos_] != '"') fail("expected a member name in quotes");
        string();
        skipSpace();
        if (pos_ >= text_.size() || text_[pos_] != ':') fail("expected ':' after a member name");
        ++pos_;
    }

    bool literal(std::string_view word) {
        if (text_.compare(pos_, word.size(), word) != 0) return false;
        pos_ += word.size();
        return true;
    }

    void number() {
        const std::size_t start = pos_;
        if (text_[pos_] == '-') ++pos_;
        if (pos_ < text_.size() && text_[pos_] == '0') {
            ++pos_;
        } else if (pos_ < text_.size() && isDigit(text_[pos_])) {
            while (pos_ < text_.size() && isDigit(text_[pos_])) ++pos_;
        } else {
            fail("expected a digit");
        }
        if (pos_ < text_.size() && text_[pos_] == '.') {
            ++pos_;
            if (pos_ >= text_.size() || !isDigit(text_[pos_])) fail("expected a digit after '.'");
            while (pos_ < text_.size() && isDigit(text_[pos_])) ++pos_;
        }
        if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
            ++pos_;
            if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
            if (pos_ >= text_.size() || !isDigit(text_[pos_]))
                fail("expected a digit of the exponent");
            while (pos_ < text_.size() && isDigit(text_[pos_])) ++pos_;
        }
        add(Kind::Number, start, pos_ - start);
    }

    // A string; its escapes and UTF-8 are checked here, so that decoding cannot fail.
    void string() {
        const std::size_t start = ++pos_;
        for (;;) {
            if (pos_ >= text_.size()) fail("a string without its closing quote");
            const unsigned char c = static_cast<unsigned char>(text_[pos_]);
            if (c == '"') break;
            if (c < 0x20) fail("a control character inside a string");
            if (c == '\\') {
                escape();
            } else if (c < 0x80) {
                ++pos_;
            } else {
                utf8();
            }
        }
        add(Kind::String, start, pos_ - start);
        ++pos_;
    }

    void escape() {
        const char e = pos_ + 1 < text_.size() ? text_[pos_ + 1] : '\0';
        if (e != 'u') {
            if (std::string_view("\"\\/bfnrt").find(e) == std::string_view::npos || e == '\0')
                fail("an unknown escape in a string");
            pos_ += 2;
            return;
        }
        const long cp = hex4(text_, pos_ + 2);
        if (cp < 0) fail("\\u without four hexadecimal digits");
        pos_ += 6;
        if (cp >= 0xDC00 && cp < 0xE000) fail("a low surrogate without its high half");
        if (cp >= 0xD800 && cp < 0xDC00) {
            const long low = text_.compare(pos_, 2, "\\u") == 0 ? hex4(text_, pos_ + 2) : -1;
            if (low < 0xDC00 || low >= 0xE000) fail("a high surrogate without its low half");
            pos_ += 6;
        }
    }

    // One UTF-8 sequence of two to four bytes: no overlong form, no surrogate, at most U+10FFFF.
    void utf8() {
        const auto byte = [&](std::size_t i) {
            return pos_ + i < text_.size() ? static_cast<unsigned char>(text_[pos_ + i]) : 0u;
        };
        const unsigned lead = byte(0);
        std::size_t length = 0;
        unsigned low = 0x80, high = 0xBF;  // the allowed range of the second byte
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            if (lead == 0xE0) low = 0xA0;
            if (lead == 0xED) high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            if (lead == 0xF0) low = 0x90;
            if (lead == 0xF4) high = 0x8F;
        } else {
            fail("invalid UTF-8 in a string");
        }
        if (byte(1) < low || byte(1) > high) fail("invalid UTF-8 in a string");
        for (std::size_t i = 2; i < length; ++i)
            if (byte(i) < 0x80 || byte(i) > 0xBF) fail("invalid UTF-8 in a string");
        pos_ += length;
    }

    const std::string& text_;
    std::vector<JsonDocument::Node>& nodes_;
    std::vector<Open> open_;
    std::size_t pos_ = 0;
};

JsonDocument::JsonDocument(std::string text) : text_(std::move(text)) {
    // The nodes stay where the parser's reservation put them: shrinking would copy them all
    // while both copies are held, and the reserved pages never written cost nothing.
    JsonParser(text_, nodes_).run();
}

std::uint32_t JsonDocument::after(std::uint32_t node) const {
    const Kind k = kindOf(node);
    return k == Kind::Array || k == Kind::Object ? nodes_[node].tail : node + 1;
}

JsonValue::Kind JsonValue::kind() const {
    return doc_->kindOf(node_);
}

const char* JsonValue::type_name() const {
    switch (kind()) {
        case Kind::Null:
            return "null";
        case Kind::False:
        case Kind::True:
            return "boolean";
        case Kind::Number:
            return "number";
        case Kind::String:
            return "string";
        case Kind::Array:
            return "array";
        case Kind::Object:
            return "object";
    }
    return "value";
}

std::string_view JsonValue::numberText() const {
    if (!is_number()) return {};
    return std::string_view(doc_->text_).substr(doc_->valueOf(node_), doc_->nodes_[node_].tail);
}

std::string_view JsonValue::rawText() const {
    if (!is_string() && !is_number()) return {};
    return std::string_view(doc_->text_).substr(doc_->valueOf(node_), doc_->nodes_[node_].tail);
}

std::string JsonValue::string() const {
    if (!is_string()) return {};
    return decode(
        std::string_view(doc_->text_).substr(doc_->valueOf(node_), doc_->nodes_[node_].tail));
}

std::size_t JsonValue::size() const {
    return is_array() || is_object() ? doc_->valueOf(node_) : 0;
}

JsonValue JsonValue::operator[](std::size_t index) const {
    std::uint32_t n = node_ + 1;
    for (std::size_t i = 0; i < index; ++i) n = doc_->after(n);
    return JsonValue(*doc_, n);
}

std::optional<JsonValue> JsonValue::find(std::string_view name) const {
    if (!is_object()) return std::nullopt;
    for (Iterator it = begin(), e = end(); it != e; ++it) {
        const std::string_view raw =
            std::string_view(doc_->text_)
                .substr(doc_->valueOf(it.node_), doc_->nodes_[it.node_].tail);
        // A name written without escapes is its own text; one with escapes is longer than
        // what it decodes to, so only a longer text with a backslash needs decoding.
        if (raw == name) {
            if (name.find('\\') == std::string_view::npos) return *it;
        } else if (raw.size() > name.size() && raw.find('\\') != std::string_view::npos &&
                   decode(raw) == name) {
            return *it;
        }
    }
    return std::nullopt;
}

JsonValue::Iterator JsonValue::begin() const {
    if (!is_array() && !is_object()) return end();
    Iterator it(*doc_, node_ + 1);
    it.member_ = is_object();
    return it;
}

JsonValue::Iterator JsonValue::end() const {
    return Iterator(*doc_, doc_->after(node_));
}

JsonValue JsonValue::Iterator::operator*() const {
    return JsonValue(*doc_, member_ ? node_ + 1 : node_);
}

JsonValue::Iterator& JsonValue::Iterator::operator++() {
    node_ = doc_->after(member_ ? node_ + 1 : node_);
    return *this;
}

}  // namespace machine
