/*
 * Renders a host document as a self-contained HTML page, and a list of such documents as an index
 * table. The document is first reduced to a MachinePicture, from which the header, the slot
 * drawing and the bag table are made; the PCI tree takes its lines from the document and its marks
 * from the picture. Each helper returns finished markup and the page functions join it, so an
 * element opened in one piece may be closed in a later one. Raw text is escaped where it is put
 * into the markup, and must not be escaped earlier, or its references would show as text.
 */
#include "host/html/HtmlPage.h"

#include "host/html/HtmlEscape.h"
#include "host/html/PciTree.h"
#include "host/html/SlotDrawing.h"

namespace host::html {

namespace {

// Put into the page unescaped, so it must not hold "</style". Its class names are matched by the
// markup made below and in the slot drawing, so a name has to change on both sides. The order of
// the media blocks matters: on narrow paper the phone rules can match as well, and the print rules
// win because they come later with equal specificity.
constexpr const char* kStyle = R"(
:root { color-scheme: light; --ink: #1b1f24; --muted: #57606a; --line: #d0d7de;
  --bad: #b3261e; --warn: #9a6700; --ok: #1a7f37; }
* { box-sizing: border-box; }
body { font: 15px/1.45 system-ui, sans-serif; color: var(--ink); margin: 0 auto;
  padding: 12px; max-width: 1800px; }
h1 { font-size: 1.4em; margin: 0 0 4px; } h2 { font-size: 1.15em; margin: 16px 0 6px; }
.outcome.ok { color: var(--ok); } .outcome.failed { color: var(--bad); }
dl.facts { display: grid; grid-template-columns: max-content 1fr; gap: 2px 12px; margin: 6px 0; }
dl.facts dt { color: var(--muted); } dl.facts dd { margin: 0; overflow-wrap: anywhere; }
.layout { display: grid; grid-template-columns: minmax(0, 680px) minmax(0, 1fr); gap: 16px; }
.drawing { overflow-x: auto; }
.drawing svg { width: 100%; height: auto; max-width: 660px; }
svg text { font: 12px system-ui, sans-serif; fill: var(--ink); }
svg text.head { font-weight: 600; }
svg text.unknown, svg text.link.bad, svg text.finding.bad { fill: var(--bad); }
svg text.empty, svg text.finding, svg text.width { fill: var(--muted); }
rect.connector { fill: #2f3a45; stroke: #111; stroke-width: 1; }
.verdict-empty rect.connector { fill: #fff; stroke: #57606a; }
.verdict-unknown rect.connector { fill: #fff4d6; stroke: var(--warn); stroke-dasharray: 4 3; }
.degraded rect.connector { stroke: var(--bad); stroke-width: 2.5; }
pre.tree { font: 13px/1.35 ui-monospace, monospace; overflow-x: auto; margin: 0;
  padding: 8px; border: 1px solid var(--line); }
.tree .mark-slot { color: #0550ae; font-weight: 600; } .tree .mark-beyond { color: var(--warn); }
.tree .name { color: var(--muted); }
table { border-collapse: collapse; width: 100%; }
th, td { text-align: left; padding: 3px 8px; border-bottom: 1px solid var(--line);
  vertical-align: top; }
td.bad { color: var(--bad); }
ul.messages { margin: 4px 0; padding-left: 20px; }
@media (max-width: 1100px) { .layout { grid-template-columns: minmax(0, 1fr); } }
/* On a phone the drawing keeps its size, so its text stays readable, and scrolls sideways. */
@media (max-width: 700px) { body { font-size: 14px; padding: 8px; }
  .drawing svg { width: 660px; max-width: none; } }
@media print {
  body { max-width: none; padding: 0; font-size: 10pt; }
  .layout { grid-template-columns: minmax(0, 1fr); }
  .drawing svg { width: 100%; max-width: 660px; }
  section { break-inside: avoid; }
  pre.tree { white-space: pre-wrap; border: none; overflow: visible; }
  a { color: inherit; text-decoration: none; }
}
)";

// Leaves the body open for the caller to close. The policy forbids scripts, images and everything
// else loaded, and allows inline styles only, so a page that came to need a script or a linked
// stylesheet would have to change it here.
std::string head(const std::string& title) {
    return "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
           "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
           "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
           "style-src 'unsafe-inline'\">\n<title>" +
           escape(title) + "</title>\n<style>" + kStyle + "</style>\n</head>\n<body>\n";
}

std::string messages(const char* cls, const std::vector<std::string>& list) {
    // An empty list gives no markup at all, so callers can join the result without testing it.
    // `cls` is not escaped and has to be a plain class name.
    if (list.empty()) return {};
    std::string out = "<ul class=\"messages " + std::string(cls) + "\">\n";
    for (const std::string& m : list) out += "<li>" + escape(m) + "</li>\n";
    return out + "</ul>\n";
}

// Returns raw text, which both callers escape. Just the first error is taken, as in "failed (exit
// status 1): no data", to keep the index cell short; the machine page lists them all in its
// header.
std::string outcomeText(const MachinePicture& p) {
    if (p.ok) return "done";
    std::string t = "failed (exit status " + std::to_string(p.exitStatus) + ")";
    if (!p.errors.empty()) t += ": " + p.errors.front();
    return t;
}

std::string treeSection(const nlohmann::json& doc, const MachinePicture& p) {
    std::string out =
        "<section class=\"tree-section\" aria-labelledby=\"tree-title\">\n"
        "<h2 id=\"tree-title\">PCI tree</h2>\n";
    // The lines are drawn from the document itself, while the notes beside them come from
    // `p.marks`, joined by the text of each function's address. Both sides must write addresses
    // the same way, or the marks silently disappear.
    const auto lines = drawPciTree(pciTreeFunctions(doc));
    if (lines.empty()) return out + "<p>No PCI functions were found.</p>\n</section>\n";
    out +=
        "<pre class=\"tree\" aria-label=\"The PCI tree as lspci -t draws it, with the slot "
        "each port leads to and the functions beyond the library's data\">";
    for (const PciTreeLine& line : lines) {
        out += escape(line.text);
        // The marks first, the leaf's name last: on a narrow screen the name is what may
        // run off the edge.
        for (const PciTreeAddress& a : line.functions) {
            // One line can hold several functions, so a mark repeats the address it belongs to. A
            // function without an entry adds nothing.
            auto m = p.marks.find(pciTreeAddressText(a));
            if (m == p.marks.end()) continue;
            for (const std::string& s : m->second.slots)
                out += " <span class=\"mark-slot\">[" + escape(s) + " via " +
                       escape(pciTreeAddressText(a)) + "]</span>";
            if (!m->second.beyond.empty())
                out += " <span class=\"mark-beyond\">[" + escape(pciTreeAddressText(a)) +
                       " beyond the library's data: " + escape(m->second.beyond) + "]</span>";
        }
        // Lines may carry no function, and back() on an empty vector is undefined. Where there are
        // several, the last one alone gives its name.
        if (!line.functions.empty()) {
            auto m = p.marks.find(pciTreeAddressText(line.functions.back()));
            if (m != p.marks.end() && !m->second.name.empty())
                out += "  <span class=\"name\">" + escape(m->second.name) + "</span>";
        }
        // Inside the pre element this newline is what ends the line on screen; spaces count there
        // as well.
        out += "\n";
    }
    return out + "</pre>\n</section>\n";
}

std::string bagSection(const MachinePicture& p) {
    std::string out =
        "<section class=\"bag-section\" aria-labelledby=\"bag-title\">\n"
        "<h2 id=\"bag-title\">The bag's rows per group</h2>\n";
    if (!p.bagPath.empty()) out += "<p>" + escape(p.bagPath) + "</p>\n";
    if (!p.bagState.empty()) out += "<p>" + escape(p.bagState) + "</p>\n";
    if (!p.bagGroups.empty()) {
        out +=
            "<table>\n<thead><tr><th scope=\"col\">Group</th><th scope=\"col\">Rows</th>"
            "<th scope=\"col\">What it holds</th><th scope=\"col\">Against this run</th>"
            "</tr></thead>\n<tbody>\n";
        // A failed check only colours its cell; the wording comes from `g.check`.
        for (const auto& g : p.bagGroups)
            out += "<tr><td>" + std::to_string(g.group) + "</td><td>" + std::to_string(g.rows) +
                   "</td><td>" + escape(g.title) + "</td><td" +
                   (g.checkFailed ? " class=\"bad\"" : "") + ">" + escape(g.check) + "</td></tr>\n";
        out += "</tbody>\n</table>\n";
    } else if (p.bagState.empty()) {
        // Said only when there is neither a table nor a state, since a state given above already
        // tells why there are no rows.
        out += "<p>It holds no DMI rows.</p>\n";
    }
    out += messages("problems", p.bagProblems);
    return out + "</section>\n";
}

}  // namespace

std::string machinePage(const nlohmann::json& doc, const std::string& title,
                        const std::string& when) {
    const MachinePicture p = buildMachinePicture(doc, title);
    // The bytes are a UTF-8 em dash, which escape() in head() lets through as a well-formed
    // sequence. The space after \x94 also ends the hex escape, which would otherwise run on into
    // any hex digit that followed.
    std::string out = head(title + " \xE2\x80\x94 slots and cards");
    out += "<header>\n<h1>" + escape(title) + "</h1>\n";
    out += "<p class=\"outcome " + std::string(p.ok ? "ok" : "failed") +
           "\">Run: " + escape(outcomeText(p)) + "</p>\n<dl class=\"facts\">\n";
    // Takes raw text and escapes it. A fact with an empty value is dropped together with its
    // label, which is how a page without a time shows no "Time" line.
    auto fact = [&](const char* name, const std::string& value) {
        if (!value.empty())
            out += "<dt>" + std::string(name) + "</dt><dd>" + escape(value) + "</dd>\n";
    };
    fact("Source", p.source);
    fact("Mode", p.mode);
    fact("Time", when);
    fact("Slots", slotFillText(p) +
                      (p.slotSource.empty() ? std::string() : " (from the " + p.slotSource + ")"));
    // A number is never empty text, so a count of 0 is shown and not left out.
    fact("Degraded links", std::to_string(p.degradedLinks));
    out += "</dl>\n" + messages("errors", p.errors) + messages("warnings", p.warnings) +
           messages("notes", p.notes) + "</header>\n<main class=\"layout\">\n";
    out +=
        "<section class=\"drawing\" aria-labelledby=\"slots-title\">\n"
        "<h2 id=\"slots-title\">Slots</h2>\n";
    if (p.slots.empty())
        out += "<p>The run gives no slot table for this machine.</p>\n";
    else
        out += slotDrawing(p.slots);
    // Closes the drawing section, then the layout that the header piece opened. The tree stands
    // inside the two-column layout and the bag table below it, at full width.
    out +=
        "</section>\n" + treeSection(doc, p) + "</main>\n" + bagSection(p) + "</body>\n</html>\n";
    return out;
}

std::string indexPage(const std::vector<IndexEntry>& machines, const std::string& when) {
    std::string out = head("Machines");
    out += "<header>\n<h1>Machines</h1>\n<p>" + std::to_string(machines.size()) +
           (machines.size() == 1 ? " machine" : " machines") +
           (when.empty() ? std::string() : ", pages made " + escape(when)) + "</p>\n</header>\n";
    out +=
        "<main>\n<table>\n<thead><tr><th scope=\"col\">Machine</th><th scope=\"col\">Run</th>"
        "<th scope=\"col\">Slots</th><th scope=\"col\">Degraded links</th>"
        "<th scope=\"col\">Source</th></tr></thead>\n<tbody>\n";
    for (const IndexEntry& m : machines) {
        const MachinePicture& p = m.picture;
        // Slots marked as degraded are counted apart from the picture's count of links, and either
        // one alone turns the cell red: no links and one slot gives "0 links, 1 slot".
        std::size_t degradedSlots = 0;
        for (const PictureSlot& s : p.slots)
            if (s.degraded) ++degradedSlots;
        // The link uses the page's file name, percent-encoded, while the visible text is the
        // escaped title: "a#1.html" is linked as "a%231.html", where a bare '#' would start a
        // fragment. Encoded names hold no quotes or ampersands, so the href needs no escape().
        out += "<tr><td><a href=\"" + linkSegment(m.page) + "\">" + escape(p.title) +
               "</a></td><td" + (p.ok ? "" : " class=\"bad\"") + ">" + escape(outcomeText(p)) +
               "</td><td>" + escape(slotFillText(p)) + "</td><td" +
               (p.degradedLinks || degradedSlots ? " class=\"bad\"" : "") + ">" +
               std::to_string(p.degradedLinks) + (p.degradedLinks == 1 ? " link" : " links") +
               (degradedSlots ? ", " + std::to_string(degradedSlots) + " slot" +
                                    (degradedSlots == 1 ? "" : "s")
                              : std::string()) +
               "</td><td>" + escape(p.source) + "</td></tr>\n";
    }
    return out + "</tbody>\n</table>\n</main>\n</body>\n</html>\n";
}

}  // namespace host::html
