#include "providers/machine/JsonFields.h"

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

}  // namespace

std::uint64_t number(const Json& value, unsigned bits, const std::string& key) {
    if (value.is_number_unsigned()) {
        std::uint64_t v = value.get<std::uint64_t>();
        return fitField(v, false, bits, key, std::to_string(v));
    }
    if (value.is_number_integer()) {
        std::int64_t v = value.get<std::int64_t>();
        std::uint64_t magnitude =
            v < 0 ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
        return fitField(magnitude, v < 0, bits, key, std::to_string(v));
    }
    if (value.is_string()) return parseCNumber(value.get<std::string>(), bits, key);
    throw MachineFileError(key, "expected an integer or a number in C notation, found " +
                                    std::string(value.type_name()));
}

std::uint64_t numberField(const Json& object, const char* name, unsigned bits,
                          const std::string& key, std::uint64_t fallback) {
    const Json* v = member(object, name);
    return v ? number(*v, bits, childKey(key, name)) : fallback;
}

Bytes hexBytes(const Json& value, const std::string& key) {
    if (!value.is_string()) throw MachineFileError(key, "expected a string of hexadecimal digits");
    const std::string s = value.get<std::string>();
    Bytes out;
    std::size_t i = 0;
    while (i < s.size()) {
        if (s[i] == ' ' || s[i] == '\t') {
            ++i;
            continue;
        }
        int hi = hexdigit::value(s[i]);
        int lo = i + 1 < s.size() ? hexdigit::value(s[i + 1]) : -1;
        if (hi < 0 || lo < 0)
            throw MachineFileError(
                key, "not hexadecimal digit pairs at character " + std::to_string(i + 1));
        out.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
        i += 2;
    }
    return out;
}

Bytes hexByteParts(const Json& value, const std::string& key) {
    if (!value.is_array()) return hexBytes(value, key);
    Bytes joined;
    for (std::size_t i = 0; i < value.size(); ++i) {
        Bytes part = hexBytes(value[i], childKey(key, i));
        joined.insert(joined.end(), part.begin(), part.end());
    }
    return joined;
}

bool boolean(const Json& value, const std::string& key) {
    if (!value.is_boolean()) throw MachineFileError(key, "expected true or false");
    return value.get<bool>();
}

std::string text(const Json& value, const std::string& key) {
    if (!value.is_string()) throw MachineFileError(key, "expected a string");
    return value.get<std::string>();
}

const Json& object(const Json& value, const std::string& key) {
    if (!value.is_object()) throw MachineFileError(key, "expected an object");
    return value;
}

const Json& array(const Json& value, const std::string& key) {
    if (!value.is_array()) throw MachineFileError(key, "expected an array");
    return value;
}

const Json* member(const Json& object, const char* name) {
    auto it = object.find(name);
    return it == object.end() ? nullptr : &*it;
}

}  // namespace machine
