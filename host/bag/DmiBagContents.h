// The rows that a run left in the bag, as far as the report uses them: per group, per row,
// the attribute values (integers as numbers, display strings as texts).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <variant>

namespace host {

using BagValue = std::variant<std::int64_t, std::string>;
using BagRow = std::map<std::uint32_t, BagValue>;       // attribute id -> value
using BagGroup = std::map<std::uint32_t, BagRow>;       // row number -> row
using BagContents = std::map<std::uint32_t, BagGroup>;  // group id -> rows

// The text of a display-string attribute, or empty when the row lacks it or it is a number.
std::string bagText(const BagRow& row, std::uint32_t attribute);
// The value of an integer attribute, or `fallback`.
std::int64_t bagInteger(const BagRow& row, std::uint32_t attribute, std::int64_t fallback);

}  // namespace host
