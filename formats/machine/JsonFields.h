// Reading the values of a machine file: numbers in a field's width, hex byte strings, texts
// and the objects and arrays around them. Every reader names the key it read in the error it
// throws, so a rejected file says where it went wrong.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "formats/machine/JsonDocument.h"
#include "formats/machine/MachineFileError.h"

namespace machine {

using Json = JsonValue;
using Bytes = std::vector<std::uint8_t>;

// "a.b" + "c" -> "a.b.c"; "a.b" + 3 -> "a.b[3]".
std::string childKey(const std::string& parent, const std::string& name);
std::string childKey(const std::string& parent, std::size_t index);

// A JSON integer or a string in C notation ("0x1F", "31", "017", "-1") that fits in `bits`
// bits, unsigned or as two's complement: the result is the field's bit pattern.
std::uint64_t number(const Json& value, unsigned bits, const std::string& key);

// number() for the plainest spellings, without building a key or throwing: true and the bit
// pattern number() gives for a JSON integer, a string of decimal digits or a string of "0x"
// and hexadecimal digits, that fits; false for anything else, which number() reads or refuses.
bool plainNumber(const Json& value, unsigned bits, std::uint64_t& out);

// Like number() for the member `name` of `object`, `fallback` when the member is absent.
std::uint64_t numberField(const Json& object, const char* name, unsigned bits,
                          const std::string& key, std::uint64_t fallback = 0);

// Hexadecimal digit pairs, blanks allowed between pairs.
Bytes hexBytes(const Json& value, const std::string& key);
Bytes hexBytes(std::string_view digits, const std::string& key);
// hexBytes() without building a key or throwing: false where hexBytes() refuses the text.
bool plainHexBytes(std::string_view digits, Bytes& out);
// One such string, or an array of them (one structure each, say) read as one.
Bytes hexByteParts(const Json& value, const std::string& key);

bool boolean(const Json& value, const std::string& key);
std::string text(const Json& value, const std::string& key);

// The value must be an object (or array); the error names `key`.
const Json& object(const Json& value, const std::string& key);
const Json& array(const Json& value, const std::string& key);

// A member of an object, none when absent.
std::optional<Json> member(const Json& object, const char* name);

// Refuses a member of `object` whose name is not one of `names`, and a name given twice: a
// misspelt key would otherwise read as a field left at its default. The error names the
// member's key.
void onlyKeys(const Json& object, std::initializer_list<std::string_view> names,
              const std::string& key);

}  // namespace machine
