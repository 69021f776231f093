/*
 * Keeps one report style for the whole process, replaced as a whole by setReportStyle, and offers
 * the text helpers the decoders use. A reference taken earlier from reportStyle sees the new
 * values, since the object stays the same.
 */
#include "host/packets/ReportStyle.h"

namespace host {

namespace {
// Built on first use, so it is ready even for a call made during static initialization.
ReportStyle& style() {
    static ReportStyle s;
    return s;
}
}  // namespace

const ReportStyle& reportStyle() {
    return style();
}

void setReportStyle(ReportStyle s) {
    style() = std::move(s);
}

// Strips spaces only; tabs and line ends stay.
std::string trimmed(const std::string& text) {
    const auto b = text.find_first_not_of(' ');
    if (b == std::string::npos) return {};
    return text.substr(b, text.find_last_not_of(' ') - b + 1);
}

// "AB " under "name" gives name "AB" and nameRaw "AB ".
void putText(nlohmann::json& j, const std::string& key, const std::string& raw) {
    const std::string t = trimmed(raw);
    j[key] = t;
    if (t != raw) j[key + "Raw"] = raw;
}

std::string widthName(std::uint32_t code) {
    switch (code) {
        case 1:
            return "other width";
        case 2:
            return "unknown width";
        case 3:
            return "8-bit";
        case 4:
            return "16-bit";
        case 5:
            return "32-bit";
        case 6:
            return "64-bit";
        case 7:
            return "128-bit";
        case 8:
            return "x1";
        case 9:
            return "x2";
        case 10:
            return "x4";
        case 11:
            return "x8";
        case 12:
            return "x12";
        case 13:
            return "x16";
        case 14:
            return "x32";
    }
    return "width code " + std::to_string(code);
}

}  // namespace host
