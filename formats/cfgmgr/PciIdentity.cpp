#include "formats/cfgmgr/PciIdentity.h"

#include <cctype>
#include <string_view>

#include "base/HexDigit.h"

namespace {

constexpr std::string_view kEnumerator = "PCI\\";

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(text[i])) !=
            std::toupper(static_cast<unsigned char>(prefix[i])))
            return false;
    return true;
}

// Exactly `digits` hexadecimal digits.
std::optional<std::uint32_t> hexField(std::string_view text, std::size_t digits) {
    if (text.size() != digits) return std::nullopt;
    std::uint32_t value = 0;
    for (char c : text) {
        const int v = hexdigit::value(c);
        if (v < 0) return std::nullopt;
        value = value << 4 | static_cast<std::uint32_t>(v);
    }
    return value;
}

template <typename T>
void keepFirst(std::optional<T>& field, std::optional<std::uint32_t> value) {
    if (!field && value) field = static_cast<T>(*value);
}

void addPart(std::string_view part, PciIdentity& identity) {
    if (startsWithNoCase(part, "VEN_")) {
        keepFirst(identity.vendorId, hexField(part.substr(4), 4));
    } else if (startsWithNoCase(part, "DEV_")) {
        keepFirst(identity.deviceId, hexField(part.substr(4), 4));
    } else if (startsWithNoCase(part, "SUBSYS_")) {
        // Subsystem ID in the upper four digits, subsystem vendor in the lower four.
        if (auto v = hexField(part.substr(7), 8); v && !identity.subsystemVendorId) {
            identity.subsystemId = static_cast<std::uint16_t>(*v >> 16);
            identity.subsystemVendorId = static_cast<std::uint16_t>(*v & 0xFFFF);
        }
    } else if (startsWithNoCase(part, "REV_")) {
        keepFirst(identity.revisionId, hexField(part.substr(4), 2));
    } else if (startsWithNoCase(part, "CC_")) {
        std::string_view digits = part.substr(3);
        if (digits.size() != 2 && digits.size() != 4 && digits.size() != 6) return;
        auto v = hexField(digits, digits.size());
        if (!v || digits.size() <= identity.classDigits) return;
        std::uint32_t code = *v << (4 * (6 - digits.size()));  // as six digits
        identity.classDigits = static_cast<unsigned>(digits.size());
        identity.baseClass = static_cast<std::uint8_t>(code >> 16);
        identity.subClass = static_cast<std::uint8_t>(code >> 8);
        identity.progIf = static_cast<std::uint8_t>(code);
    }
}

}  // namespace

void addPciId(const std::string& id, PciIdentity& identity) {
    std::string_view text(id);
    if (!startsWithNoCase(text, kEnumerator)) return;
    text.remove_prefix(kEnumerator.size());
    // An instance path after a further backslash is not part of the ID.
    text = text.substr(0, text.find('\\'));
    while (!text.empty()) {
        std::size_t amp = text.find('&');
        addPart(text.substr(0, amp), identity);
        if (amp == std::string_view::npos) break;
        text.remove_prefix(amp + 1);
    }
}

PciIdentity pciIdentity(const std::vector<std::string>& hardwareIds,
                        const std::vector<std::string>& compatibleIds) {
    PciIdentity identity;
    for (const auto& id : hardwareIds) addPciId(id, identity);
    for (const auto& id : compatibleIds) addPciId(id, identity);
    return identity;
}
