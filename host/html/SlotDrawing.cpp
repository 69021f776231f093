/*
 * Turns the slots of a machine picture into one SVG string. slotDrawing walks the slots in the
 * order given and keeps a running y, so that a row starts below whatever height the row before it
 * needed. Inside a row, head gives the title line, kindClass and number the connector's rectangle,
 * and wrap splits longer texts into lines of their own. slotLabel puts the same slot into one
 * sentence, used as both the row's aria-label and its title. Texts are built raw by the helpers
 * and escaped only where slotDrawing puts them into markup, so the helpers must not escape.
 */
#include "host/html/SlotDrawing.h"

#include <cstdio>

#include "host/html/HtmlEscape.h"

namespace host::html {

namespace {

constexpr int kWidth = 660;
constexpr int kLineHeight = 16;
constexpr std::size_t kWrapAt = 92;  // characters of a line of the drawing's text

std::vector<std::string> wrap(const std::string& text) {
    std::vector<std::string> out;
    std::string rest = text;
    while (rest.size() > kWrapAt) {
        // The search starts at index 92 itself, so a piece may be a full 92 long with its space
        // just after it. With no space up to there, or one only at index 0, which would give an
        // empty piece, the text is cut hard at 92.
        std::size_t cut = rest.rfind(' ', kWrapAt);
        if (cut == std::string::npos || cut == 0) cut = kWrapAt;
        out.push_back(rest.substr(0, cut));
        // A cut below 92 was made at a space, which is dropped; a cut at 92 may fall inside a
        // word, so nothing is dropped there.
        rest = rest.substr(cut == kWrapAt ? cut : cut + 1);
    }
    out.push_back(rest);
    return out;
}

std::string number(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f", v);
    return buf;
}

// The result goes into a CSS class and into data-kind, so a changed word here also changes what
// style sheets and page scripts must match. The return after the switch serves a value outside the
// enumeration.
const char* kindClass(ConnectorKind k) {
    switch (k) {
        case ConnectorKind::PcieLanes:
            return "pcie";
        case ConnectorKind::Pci:
            return "pci";
        case ConnectorKind::Eisa:
            return "eisa";
        case ConnectorKind::OptionSelect:
            return "option-select";
        case ConnectorKind::Other:
            return "other";
        case ConnectorKind::Unknown:
            return "unknown";
    }
    return "unknown";
}

std::string cardText(const PictureCard& c) {
    return c.name.empty() ? c.address : c.address + " " + c.name;
}

// Prefers the slot's own type name and falls back to the connector's, while slotLabel uses the
// connector's name in both cases. The two escaped bytes are a middle dot in UTF-8.
std::string head(const PictureSlot& s) {
    std::string h = "Slot " + std::to_string(s.slot);
    if (!s.designation.empty()) h += " \xC2\xB7 " + s.designation;
    h += " \xC2\xB7 " + (s.typeName.empty() ? s.connector.name() : s.typeName);
    return h;
}

}  // namespace

std::string slotLabel(const PictureSlot& s) {
    std::string l = "Slot " + std::to_string(s.slot);
    if (!s.designation.empty()) l += " " + s.designation;
    l += ", " + s.connector.name() + " connector: ";
    // The verdict is tested before the cards, so cards are named only for a slot that is neither
    // unknown nor empty. Without cards the verdict's own word stands in.
    if (s.verdict == "unknown") {
        l += "unknown";
        if (!s.reason.empty()) l += " (" + s.reason + ")";
    } else if (s.verdict == "empty") {
        l += "empty";
    } else if (s.cards.empty()) {
        l += s.verdict;
    } else {
        for (std::size_t i = 0; i < s.cards.size(); ++i)
            l += (i ? "; " : "") + cardText(s.cards[i]);
    }
    if (!s.link.empty()) l += "; link " + s.link;
    if (s.degraded) l += "; degraded";
    return l;
}

std::string slotDrawing(const std::vector<PictureSlot>& slots) {
    std::string body;
    int y = 0;
    for (const PictureSlot& s : slots) {
        const std::string label = slotLabel(s);
        std::string rowClass = "slot verdict-" + s.verdict;
        if (s.degraded) rowClass += " degraded";
        std::string row;
        // The baseline of the row's last text, counted from the top of the row. The title sits at
        // 14, and the value left at the end decides where the next slot begins.
        int ly = 14;
        row += "<text class=\"head\" x=\"0\" y=\"" + std::to_string(ly) + "\">" + escape(head(s)) +
               "</text>\n";
        // A connector of 25 mm becomes 75.0 wide at 3 pixels per millimetre, and its width text
        // starts at x 83.0.
        const double length = s.connector.lengthMm() * kPixelsPerMm;
        row +=
            "<rect class=\"connector kind-" + std::string(kindClass(s.connector.kind)) +
            "\" x=\"0\" y=\"22\" height=\"14\" rx=\"2\" width=\"" + number(length) +
            "\" data-kind=\"" + kindClass(s.connector.kind) + "\" data-lanes=\"" +
            std::to_string(s.connector.lanes) + "\" data-bits=\"" +
            std::to_string(s.connector.bits) + "\"><title>" +
            escape(s.connector.name() + " connector, " + number(s.connector.lengthMm()) + " mm") +
            "</title></rect>\n";
        row += "<text class=\"width\" x=\"" + number(length + 8) + "\" y=\"34\">" +
               escape(s.widthName) + "</text>\n";
        // The rectangle covers 22 to 36, so the first detail line lands at 36 + 16 = 52.
        ly = 36;
        auto line = [&](const std::string& cls, const std::string& t) {
            for (const std::string& part : wrap(t)) {
                ly += kLineHeight;
                row += "<text class=\"" + cls + "\" x=\"0\" y=\"" + std::to_string(ly) + "\">" +
                       escape(part) + "</text>\n";
            }
        };
        if (s.verdict == "unknown")
            line("unknown", "unknown" + (s.reason.empty() ? std::string() : ": " + s.reason));
        else if (s.verdict == "empty")
            line("empty", "empty");
        else if (s.cards.empty())
            line("card", s.verdict);
        for (const PictureCard& c : s.cards) line("card", cardText(c));
        if (s.behindPort) line("card", "behind its port: " + *s.behindPort);
        if (!s.link.empty()) line(s.degraded ? "link bad" : "link", "link " + s.link);
        for (const std::string& f : s.findings) line(s.degraded ? "finding bad" : "finding", f);
        body += "<g class=\"" + rowClass + "\" role=\"img\" aria-label=\"" + escape(label) +
                "\" transform=\"translate(4," + std::to_string(y + 4) + ")\">\n<title>" +
                escape(label) + "</title>\n" + row + "</g>\n";
        // A row with one detail line ends at 52 and moves y on by 70; the next row is then shifted
        // to 74, the 4 being the top margin.
        y += ly + 18;
    }
    const int height = y + 8;
    return "<svg class=\"slot-drawing\" xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 " +
           std::to_string(kWidth) + " " + std::to_string(height) + "\" width=\"" +
           std::to_string(kWidth) + "\" height=\"" + std::to_string(height) +
           "\" role=\"group\" aria-label=\"The physical slots in the firmware's order\">\n"
           "<title>The physical slots in the firmware's order</title>\n" +
           body + "</svg>\n";
}

}  // namespace host::html
