/*
 * Looks up one attribute of a row without ever inserting or throwing: an absent attribute and one
 * held as the other variant type give the same default.
 */
#include "host/bag/DmiBagContents.h"

namespace host {

std::string bagText(const BagRow& row, std::uint32_t attribute) {
    auto it = row.find(attribute);
    if (it == row.end()) return {};
    if (const auto* s = std::get_if<std::string>(&it->second)) return *s;
    return {};
}

std::int64_t bagInteger(const BagRow& row, std::uint32_t attribute, std::int64_t fallback) {
    auto it = row.find(attribute);
    if (it == row.end()) return fallback;
    if (const auto* v = std::get_if<std::int64_t>(&it->second)) return *v;
    return fallback;
}

}  // namespace host
