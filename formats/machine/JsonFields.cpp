#include "formats/machine/JsonFields.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <limits>

#include "base/HexDigit.h"

namespace machine {

std::string childKey(const std::string& parent, const std::string& name) {
    return parent.empty() ? name : parent + "." + name;
}

std::string childKey(const std::string& parent, std::size_t index) {
    return parent + "[" + std::to_string(index) + "]";
}

namespace {

// The bit pattern of `magnitude` (negated when `negative`) in a field of `bits` bits, or an
// error when the value does not fit: at most 2^bits - 1, at least -2^(bits-1).
std::uint64_t fitField(std::uint64_t magnitude, bool negative, unsigned bits,
                       const std::string& key, const std::string& shown) {
    const std::uint64_t mask = bits >= 64 ? ~0ULL : (1ULL << bits) - 1;
    if (!negative) {
        if (magnitude > mask)
            throw MachineFileError(key,
                                   shown + " does not fit in " + std::to_string(bits) + " bits");
        return magnitude;
    }
    const std::uint64_t limit = 1ULL << (bits - 1);  // |most negative value|
    if (magnitude > limit)
        throw MachineFileError(key, shown + " does not fit in " + std::to_string(bits) + " bits");
    return (0 - magnitude) & mask;
}

std::uint64_t parseCNumber(const std::string& s, unsigned bits, const std::string& key) {
    const std::string shown = "\"" + s + "\"";
    std::size_t i = 0;
    bool negative = false;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) negative = s[i++] == '-';
    int base = 10;
    if (i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
        base = 16;
        i += 2;
    } else if (i + 1 < s.size() && s[i] == '0') {
        base = 8;
        i += 1;
    }
    if (i >= s.size()) throw MachineFileError(key, shown + " is not a number");
    std::uint64_t magnitude = 0;
    const char* first = s.data() + i;
    const char* last = s.data() + s.size();
    auto [end, ec] = std::from_chars(first, last, magnitude, base);
    if (ec == std::errc::result_out_of_range)
        throw MachineFileError(key, shown + " does not fit in " + std::to_string(bits) + " bits");
    if (ec != std::errc() || end != last)
        throw MachineFileError(key, shown + " is not a number in C notation");
    return fitField(magnitude, negative, bits, key, shown);
}

// The digit pairs of `s`, blanks and tabs between them passed over, appended to `out`; the
// index of the first character that does not begin a pair, or npos when there is none.
std::size_t readHexPairs(std::string_view s, Bytes& out) {
    out.reserve(out.size() + s.size() / 2);
    std::size_t i = 0;
    while (i < s.size()) {
        if (s[i] == ' ' || s[i] == '\t') {
            ++i;
            continue;
        }
        const int hi = hexdigit::value(s[i]);
        const int lo = i + 1 < s.size() ? hexdigit::value(s[i + 1]) : -1;
        if (hi < 0 || lo < 0) return i;
        out.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
        i += 2;
    }
    return std::string_view::npos;
}

}  // namespace

std::uint64_t number(const Json& value, unsigned bits, const std::string& key) {
    if (value.is_number()) {
        const std::string_view written = value.numberText();
        const std::string shown(written);
        if (written.find_first_of(".eE") != std::string_view::npos)
            throw MachineFileError(key,
                                   "expected an integer or a number in C notation, found " + shown);
        const bool negative = written.front() == '-';
        const char* first = written.data() + (negative ? 1 : 0);
        std::uint64_t magnitude = 0;
        auto [end, ec] = std::from_chars(first, written.data() + written.size(), magnitude);
        if (ec != std::errc() || end != written.data() + written.size())
            throw MachineFileError(key,
                                   shown + " does not fit in " + std::to_string(bits) + " bits");
        return fitField(magnitude, negative, bits, key, shown);
    }
    if (value.is_string()) return parseCNumber(value.string(), bits, key);
    throw MachineFileError(key, "expected an integer or a number in C notation, found " +
                                    std::string(value.type_name()));
}

bool plainNumber(const Json& value, unsigned bits, std::uint64_t& out) {
    std::string_view t = value.rawText();
    bool negative = false;
    int base = 10;
    if (value.is_number()) {
        if (!t.empty() && t.front() == '-') {
            negative = true;
            t.remove_prefix(1);
        }
    } else if (value.is_string()) {
        if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) {
            base = 16;
            t.remove_prefix(2);
        } else if (t.size() > 1 && t[0] == '0') {
            return false;  // octal, read by number()
        }
    } else {
        return false;
    }
    if (t.empty()) return false;
    // Unsigned from_chars takes no sign, blank, fraction or exponent: those stop it short.
    std::uint64_t magnitude = 0;
    const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), magnitude, base);
    if (ec != std::errc() || end != t.data() + t.size()) return false;
    const std::uint64_t mask = bits >= 64 ? ~0ULL : (1ULL << bits) - 1;
    if (!negative) {
        if (magnitude > mask) return false;
        out = magnitude;
        return true;
    }
    if (magnitude > 1ULL << (bits - 1)) return false;
    out = (0 - magnitude) & mask;
    return true;
}

std::uint64_t numberField(const Json& object, const char* name, unsigned bits,
                          const std::string& key, std::uint64_t fallback) {
    const std::optional<Json> v = member(object, name);
    return v ? number(*v, bits, childKey(key, name)) : fallback;
}

Bytes hexBytes(const Json& value, const std::string& key) {
    if (!value.is_string()) throw MachineFileError(key, "expected a string of hexadecimal digits");
    return hexBytes(value.string(), key);
}

Bytes hexBytes(std::string_view s, const std::string& key) {
    Bytes out;
    const std::size_t bad = readHexPairs(s, out);
    if (bad != std::string_view::npos)
        throw MachineFileError(
            key, "not hexadecimal digit pairs at character " + std::to_string(bad + 1));
    return out;
}

bool plainHexBytes(std::string_view s, Bytes& out) {
    out.clear();
    return readHexPairs(s, out) == std::string_view::npos;
}

Bytes hexByteParts(const Json& value, const std::string& key) {
    if (!value.is_array()) return hexBytes(value, key);
    Bytes joined;
    std::size_t i = 0;
    for (const Json part : value) {
        const Bytes bytes = hexBytes(part, childKey(key, i++));
        joined.insert(joined.end(), bytes.begin(), bytes.end());
    }
    return joined;
}

bool boolean(const Json& value, const std::string& key) {
    if (!value.is_boolean()) throw MachineFileError(key, "expected true or false");
    return value.boolean();
}

std::string text(const Json& value, const std::string& key) {
    if (!value.is_string()) throw MachineFileError(key, "expected a string");
    return value.string();
}

const Json& object(const Json& value, const std::string& key) {
    if (!value.is_object()) throw MachineFileError(key, "expected an object");
    return value;
}

const Json& array(const Json& value, const std::string& key) {
    if (!value.is_array()) throw MachineFileError(key, "expected an array");
    return value;
}

std::optional<Json> member(const Json& object, const char* name) {
    return object.find(name);
}

void onlyKeys(const Json& object, std::initializer_list<std::string_view> names,
              const std::string& key) {
    std::vector<bool> seen(names.size(), false);
    for (auto it = object.begin(), end = object.end(); it != end; ++it) {
        const std::string name = it.name();
        const auto known = std::find(names.begin(), names.end(), name);
        if (known == names.end()) {
            std::string list;
            for (std::string_view n : names) list += (list.empty() ? "" : ", ") + std::string(n);
            throw MachineFileError(childKey(key, name),
                                   "unknown key; " +
                                       (key.empty() ? std::string("the top level") : key) +
                                       " has only " + list);
        }
        const auto index = static_cast<std::size_t>(known - names.begin());
        if (seen[index]) throw MachineFileError(childKey(key, name), "is given twice");
        seen[index] = true;
    }
}

}  // namespace machine
