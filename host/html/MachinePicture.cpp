/*
 * Turns the host's JSON document into the MachinePicture that the page and the index read, and
 * words the slot fill for it. The small readers at the top answer a missing or mistyped key with
 * null, an empty value or nullopt, so the builder can chain lookups without checking each level.
 * buildMachinePicture first fills the marks with function names, then indexes the link view, then
 * joins the two to the overview's slots. That order matters: a card takes its name from the marks,
 * and a slot writes its label back onto its port's mark. The lookup maps hold pointers into the
 * document, which has to stay unchanged while the picture is built.
 */
#include "host/html/MachinePicture.h"

#include <algorithm>
#include <cstdio>

#include "host/bag/DmiGroups.h"

namespace host::html {

using nlohmann::json;

namespace {

// Gives a reference either into `j` or to one shared null, so a call on the result of another call
// works at any depth: a missing "overview" makes its "slots" missing too. The result lives no
// longer than `j` does.
const json& member(const json& j, const char* key) {
    static const json kNull;
    if (!j.is_object()) return kNull;
    auto it = j.find(key);
    return it == j.end() ? kNull : *it;
}

std::string text(const json& j, const char* key) {
    const json& v = member(j, key);
    return v.is_string() ? v.get<std::string>() : std::string();
}

// Keeps "not given" apart from 0, which callers need: a width of 0 is a reading, a missing one is
// not. Negative numbers, fractions and strings count as not given.
std::optional<std::uint64_t> unsignedNumber(const json& j, const char* key) {
    // A document parsed from a file holds its counts as unsigned numbers, one the host built
    // in memory as signed ones.
    const json& v = member(j, key);
    // Tested before the signed case because is_number_integer() is true for unsigned values too,
    // and one above the int64 range would come out negative there.
    if (v.is_number_unsigned()) return v.get<std::uint64_t>();
    if (v.is_number_integer() && v.get<std::int64_t>() >= 0)
        return static_cast<std::uint64_t>(v.get<std::int64_t>());
    return std::nullopt;
}

// Hands back a shared empty array for anything that is not one, so a range-for over the result
// needs no check and never iterates an object's values by mistake.
const json& array(const json& j, const char* key) {
    static const json kEmpty = json::array();
    const json& v = member(j, key);
    return v.is_array() ? v : kEmpty;
}

std::vector<std::string> texts(const json& j, const char* key) {
    std::vector<std::string> out;
    // Elements that are not strings are dropped, so the result can be shorter than the array.
    for (const json& v : array(j, key))
        if (v.is_string()) out.push_back(v.get<std::string>());
    return out;
}

// "0000:3b:00.0" and "3b:00.0" name the same function of domain 0.
std::string shortAddress(const std::string& address) {
    // Twelve characters is the full "dddd:bb:dd.f" form. Another domain keeps its prefix, since
    // "0001:3b:00.0" cut short would collide with the function of domain 0.
    if (address.size() == 12 && address.compare(0, 5, "0000:") == 0) return address.substr(5);
    return address;
}

// "VGA compatible controller: NVIDIA Corporation TU104GL [Quadro RTX 4000]", as lspci.
std::string lspciName(const json& names, const std::string& classCode) {
    // The subclass is the more precise name, so the class name stands in only where there is none.
    std::string cls = text(names, "subClass");
    if (cls.empty()) cls = text(names, "class");
    if (cls.empty()) {
        // lspci's "Class 0200" where it has no name; the document's class is "02.00.00".
        std::string code;
        // From "02.00.00" the first five characters are "02.00", and without the dot "0200". The
        // last pair, the programming interface, is left out.
        for (char c : classCode.substr(0, 5))
            if (c != '.') code += c;
        cls = code.empty() ? "Unknown class" : "Class " + code;
    }
    std::string who = text(names, "vendor");
    const std::string device = text(names, "device");
    // The space goes in only between two names, so a device without a vendor does not start with a
    // blank.
    if (!device.empty()) who += (who.empty() ? "" : " ") + device;
    return who.empty() ? cls : cls + ": " + who;
}

// An empty result means no reading. Callers test for that before they write " at ", so the unit
// never stands without a number.
std::string speedText(const json& function, const char* key) {
    const std::string s = text(function, key);
    return s.empty() ? std::string() : s + " GT/s";
}

// A width of 0 gives "x0", not an empty string, and the caller that words the link has to test for
// both.
std::string widthText(const json& j, const char* key) {
    auto w = unsignedNumber(j, key);
    return w ? "x" + std::to_string(*w) : std::string();
}

// The finding kinds that mark a slot as degraded. Findings of other kinds are still listed on the
// slot but leave its flag alone.
bool degradedKind(const std::string& kind) {
    return kind == "width-below-both-ends" || kind == "speed-below-both-ends" ||
           kind == "no-link-in-use";
}

}  // namespace

double Connector::lengthMm() const {
    switch (kind) {
        case ConnectorKind::PcieLanes: {
            // The card edge of each width, as the boards carry them.
            static const std::pair<std::uint32_t, double> kEdge[] = {
                {1, 25.0}, {2, 32.0}, {4, 39.0}, {8, 56.0}, {12, 72.0}, {16, 89.0}, {32, 150.0}};
            // The table must stay in ascending order, because the first entry that is wide enough
            // wins: 3 lanes take the x4 edge of 39 mm, and 0 lanes the x1 edge. Above 32 lanes the
            // longest length is used.
            for (const auto& [l, mm] : kEdge)
                if (lanes <= l) return mm;
            return 150.0;
        }
        case ConnectorKind::Pci:
            // An unknown bus width (0 bits) falls to the shorter, 32-bit length. The two cases
            // below that test `bits` likewise give 0 their second value.
            return bits == 64 ? 128.0 : 85.0;
        case ConnectorKind::Eisa:
            return 140.0;
        case ConnectorKind::OptionSelect:
            return bits == 32 ? 119.0 : 91.0;
        case ConnectorKind::Other:
            return bits == 8 ? 85.0 : 140.0;
        case ConnectorKind::Unknown:
            return 85.0;
    }
    // The switch has no default, so this is reached only by a value that is none of the
    // enumerators.
    return 85.0;
}

std::string Connector::name() const {
    // Without a known width the prefix is empty and the name is plain "PCI", not "0-bit PCI".
    const std::string b = bits ? std::to_string(bits) + "-bit " : std::string();
    switch (kind) {
        case ConnectorKind::PcieLanes:
            return "x" + std::to_string(lanes) + " PCI Express";
        case ConnectorKind::Pci:
            return b + "PCI";
        case ConnectorKind::Eisa:
            return b + "EISA";
        case ConnectorKind::OptionSelect:
            return b + "option-select";
        case ConnectorKind::Other:
            return b + "slot of another bus";
        case ConnectorKind::Unknown:
            return "connector of a width not given";
    }
    return "connector";
}

// Decides by the width's form first and by the bus types second: a lane count such as "x16" makes
// the slot PCI Express whatever types are listed. The types matter for the other widths.
Connector connectorOf(const std::vector<std::string>& types, const std::string& width) {
    Connector c;
    unsigned n = 0;
    char tail = 0;
    // The trailing %c catches extra text: "x16" converts one item, while "x16 long" converts two
    // and is refused. "x0" is refused as well, so a PcieLanes connector made here has at least one
    // lane.
    if (std::sscanf(width.c_str(), "x%u%c", &n, &tail) == 1 && n > 0) {
        c.kind = ConnectorKind::PcieLanes;
        c.lanes = n;
        return c;
    }
    // `bits` stays 0 when the width does not start with a number, and a slot with no known bus
    // type then keeps the kind Unknown.
    if (std::sscanf(width.c_str(), "%u-bit%c", &n, &tail) == 1) c.bits = n;
    auto has = [&](const char* t) {
        return std::find(types.begin(), types.end(), t) != types.end();
    };
    // A slot of two buses (an EISA slot that takes PCI cards too) is drawn as the longer.
    if (has("EISA"))
        c.kind = ConnectorKind::Eisa;
    else if (has("option-select"))
        c.kind = ConnectorKind::OptionSelect;
    else if (has("PCI"))
        c.kind = ConnectorKind::Pci;
    else if (c.bits)
        c.kind = ConnectorKind::Other;
    return c;
}

// Works in passes over the document: run outcome, function names, link readings, slots, firmware
// addresses, then the bag. Later passes look up what earlier ones stored, so moving one changes
// names or labels without any error.
MachinePicture buildMachinePicture(const json& doc, const std::string& title) {
    MachinePicture p;
    p.title = title;
    p.source = text(member(doc, "pciSource"), "description");
    // The machine file's name stands in where the document does not describe its PCI source.
    if (p.source.empty()) p.source = text(doc, "machineFile");
    p.mode = text(doc, "mode");
    p.ok = member(doc, "ok").is_boolean() && member(doc, "ok").get<bool>();
    if (auto s = unsignedNumber(doc, "exitStatus")) p.exitStatus = static_cast<int>(*s);
    p.errors = texts(doc, "errors");
    p.warnings = texts(doc, "warnings");
    p.notes = texts(doc, "notes");

    // The names lspci gives: the packet's functions, then those beyond the library's data.
    // The class names by class code ("02.00"), for the functions the packet does not hold:
    // lspci names a class the same wherever it is.
    std::map<std::string, std::string> classNames;
    for (const json& packet : array(doc, "packets")) {
        if (text(packet, "name") != "PCIInfo") continue;
        for (const json& bus : array(member(packet, "decoded"), "buses"))
            for (const json& f : array(bus, "functions")) {
                const std::string a = text(f, "address");
                if (a.empty()) continue;
                char cls[16];
                // Builds the dotted form that lspciName and the class map expect: base class 3 and
                // subclass 0 become "03.00.00", whose first five characters, "03.00", are the key
                // in classNames.
                std::snprintf(cls, sizeof cls, "%02x.%02x.00",
                              static_cast<unsigned>(unsignedNumber(f, "baseClass").value_or(0)),
                              static_cast<unsigned>(unsignedNumber(f, "subClass").value_or(0)));
                p.marks[a].name = lspciName(member(f, "names"), cls);
                const json& names = member(f, "names");
                const std::string cn = text(names, "subClass").empty() ? text(names, "class")
                                                                       : text(names, "subClass");
                // emplace keeps the first name stored for a class, so later functions of the same
                // class do not change it.
                if (!cn.empty()) classNames.emplace(std::string(cls, 5), cn);
            }
    }
    for (const json& f : array(member(doc, "pciFunctions"), "functions")) {
        // Brings domain 0 addresses to the short form, so that a function already named from the
        // packet is found under the same key and not marked twice.
        const std::string a = shortAddress(text(f, "address"));
        if (a.empty()) continue;
        PictureTreeMark& m = p.marks[a];
        if (m.name.empty()) {
            // A copy, because a class name may be added below and the document must stay as it is.
            json names = member(f, "names");
            auto known = classNames.find(text(f, "class").substr(0, 5));
            // Adding a key to a string or a number would throw, so anything that is not an object
            // is replaced by an empty one first.
            if (!names.is_object()) names = json::object();
            if (known != classNames.end() && !names.contains("subClass"))
                names["subClass"] = known->second;
            m.name = lspciName(names, text(f, "class"));
        }
        // Needs an explicit false. A document without the key says nothing about the library's
        // data, and the function is then not marked as beyond it.
        if (member(f, "inLibraryData").is_boolean() && !member(f, "inLibraryData").get<bool>())
            m.beyond = text(f, "reason").empty() ? "beyond the library's data" : text(f, "reason");
    }

    // The link view: each function's reading, each slot's findings.
    const json& links = member(doc, "pciLinks");
    // Keyed by the address exactly as the link view writes it. The slots' "card" and "port" are
    // looked up here unshortened; shortAddress is applied only where they meet the marks and the
    // cards.
    std::map<std::string, const json*> linkOf;
    for (const json& f : array(links, "functions")) {
        linkOf[text(f, "address")] = &f;
        // A function below both ends in width and in speed adds one, not two: the count is of
        // functions, not of findings.
        if ((member(f, "widthBelowBothEnds").is_boolean() &&
             member(f, "widthBelowBothEnds").get<bool>()) ||
            (member(f, "speedBelowBothEnds").is_boolean() &&
             member(f, "speedBelowBothEnds").get<bool>()))
            ++p.degradedLinks;
    }
    std::map<std::uint64_t, const json*> slotLinks;
    // Joins the link view to the overview by slot number. An entry without a number is left out,
    // and of two with the same number the later one stays.
    for (const json& s : array(links, "slots"))
        if (auto n = unsignedNumber(s, "slot")) slotLinks[*n] = &s;

    const json& overview = member(doc, "overview");
    p.slotSource = text(overview, "slotSource");
    for (const json& s : array(overview, "slots")) {
        PictureSlot slot;
        slot.slot = static_cast<std::uint32_t>(unsignedNumber(s, "slot").value_or(0));
        const json& fw = member(s, "firmware");
        slot.designation = text(fw, "designation");
        slot.typeName = text(fw, "typeName");
        slot.widthName = text(s, "width");
        slot.connector = connectorOf(texts(s, "types"), slot.widthName);
        slot.verdict = text(s, "verdictName");
        if (slot.verdict.empty()) slot.verdict = "unknown";
        slot.reason = text(s, "reason");
        for (const json& c : array(s, "contents")) {
            const std::string id = text(c, "id");
            PictureCard card;
            if (text(c, "bus") == "PCI") {
                // The address is what stands before the first space of the id; an id without a
                // space is taken whole.
                card.address = id.substr(0, id.find(' '));
                // find rather than [], so that a card the earlier passes did not see gets no empty
                // mark. Its name then comes from the overview's description.
                auto m = p.marks.find(card.address);
                card.name = m != p.marks.end() && !m->second.name.empty() ? m->second.name
                                                                          : text(c, "description");
            } else {
                card.address = id;
                card.name = text(c, "description");
            }
            slot.cards.push_back(card);
        }
        auto sl = slotLinks.find(slot.slot);
        if (sl != slotLinks.end()) {
            const json& ls = *sl->second;
            // The connector's own width, where the table gives it beside the electrical.
            if (slot.connector.kind == ConnectorKind::PcieLanes) {
                // The slot table may give the electrical width while the connector is longer, and
                // the drawing needs the connector. With "x8" in the table, a slotWidth of 16 and
                // an electricalWidth of 8, lanes becomes 16 and the text "x16, x8 electrical".
                // Without the electrical width it reads "x16 (x8 in the slot table)", so the
                // table's value is not lost.
                const auto physical = unsignedNumber(ls, "slotWidth");
                const auto electrical = unsignedNumber(ls, "electricalWidth");
                if (physical && *physical > 0 && *physical != slot.connector.lanes) {
                    slot.connector.lanes = static_cast<std::uint32_t>(*physical);
                    slot.widthName = "x" + std::to_string(*physical) +
                                     (electrical ? std::string()
                                                 : " (" + slot.widthName + " in the slot table)");
                }
                if (electrical && *electrical > 0)
                    slot.widthName += ", x" + std::to_string(*electrical) + " electrical";
            }
            const std::string cardAddress = text(ls, "card");
            const std::string portAddress = text(ls, "port");
            // Null where the link view has no reading of its own for that address; the speeds are
            // then left out and the widths still shown.
            const json* card = linkOf.count(cardAddress) ? linkOf[cardAddress] : nullptr;
            const json* port = linkOf.count(portAddress) ? linkOf[portAddress] : nullptr;
            const std::string now = widthText(ls, "currentWidth");
            // "x0" means no lanes in use, so no link text is written; such a slot can still carry
            // findings.
            if (!now.empty() && now != "x0") {
                std::string link = now;
                if (card && !speedText(*card, "currentSpeedGTs").empty())
                    link += " at " + speedText(*card, "currentSpeedGTs");
                // Each end is listed only if its maximum width is known, and the brackets appear
                // only if an end is. With the card's width alone the text is, for example, "x8 at
                // 8 GT/s (card x16)".
                std::vector<std::string> ends;
                if (!widthText(ls, "cardMaxWidth").empty()) {
                    std::string e = "card " + widthText(ls, "cardMaxWidth");
                    if (card && !speedText(*card, "maxSpeedGTs").empty())
                        e += " at " + speedText(*card, "maxSpeedGTs");
                    ends.push_back(e);
                }
                if (!widthText(ls, "portMaxWidth").empty()) {
                    std::string e = "port " + widthText(ls, "portMaxWidth");
                    if (port && !speedText(*port, "maxSpeedGTs").empty())
                        e += " at " + speedText(*port, "maxSpeedGTs");
                    ends.push_back(e);
                }
                if (!ends.empty()) {
                    link += " (";
                    for (std::size_t i = 0; i < ends.size(); ++i) link += (i ? ", " : "") + ends[i];
                    link += ")";
                }
                slot.link = link;
            }
            for (const json& f : array(ls, "findings")) {
                slot.findings.push_back(text(f, "text"));
                if (degradedKind(text(f, "kind"))) slot.degraded = true;
            }
            const std::string cardShort = shortAddress(cardAddress);
            // Starts true when the link view names no card, so behindPort stays unset unless there
            // is an address to show.
            bool listed = cardShort.empty();
            for (const PictureCard& c : slot.cards)
                if (c.address == cardShort) listed = true;
            if (!listed) {
                auto m = p.marks.find(cardShort);
                slot.behindPort =
                    cardShort +
                    (m != p.marks.end() && !m->second.name.empty() ? " " + m->second.name : "");
            }
            if (!portAddress.empty()) {
                std::string label = "slot " + std::to_string(slot.slot);
                if (!slot.designation.empty()) label += " (" + slot.designation + ")";
                // Here [] is meant to create the mark if there is none, so a port without a name
                // still carries its slot. Labels are appended, because several slots may name the
                // same port.
                p.marks[shortAddress(portAddress)].slots.push_back(label);
            }
        }
        p.slots.push_back(std::move(slot));
    }
    // A slot whose port the link view does not know: the firmware's address marks the tree.
    for (const json& s : array(member(doc, "firmwareSlots"), "slots")) {
        const std::string a = text(member(s, "address"), "text");
        const auto n = unsignedNumber(s, "slot");
        // Slots the link view lists were handled above; taking them again could put the same label
        // on the tree twice.
        if (a.empty() || !n || slotLinks.count(*n)) continue;
        auto m = p.marks.find(a);
        // Unlike the port above, an address with no mark is skipped: the firmware may give one at
        // which no function was listed.
        if (m == p.marks.end()) continue;
        std::string label = "slot " + std::to_string(*n);
        if (!text(s, "designation").empty()) label += " (" + text(s, "designation") + ")";
        m->second.slots.push_back(label);
    }

    const json& bag = member(doc, "bag");
    p.bagPath = text(bag, "path");
    // The first reason that applies is kept, from the most general to the most specific. bagState
    // stays empty when none does, which the model takes to mean that the rows were read.
    if (!bag.is_object())
        p.bagState = "the run did not read the bag";
    else if (member(bag, "exists").is_boolean() && !member(bag, "exists").get<bool>())
        p.bagState = "the file does not exist";
    else if (!text(bag, "error").empty())
        p.bagState = "cannot be read: " + text(bag, "error");
    std::map<std::uint64_t, const json*> checks;
    for (const json& c : array(doc, "bagChecks"))
        if (auto g = unsignedNumber(c, "group")) checks[*g] = &c;
    const json& rows = member(bag, "rowsPerGroup");
    if (rows.is_object()) {
        std::vector<MachinePicture::BagGroup> groups;
        for (auto it = rows.begin(); it != rows.end(); ++it) {
            MachinePicture::BagGroup g;
            // The keys are group numbers written as text. stoul throws on one that is not a number
            // or is out of range, and that entry alone is skipped.
            try {
                g.group = static_cast<std::uint32_t>(std::stoul(it.key()));
            } catch (const std::exception&) {
                continue;
            }
            g.rows = it->is_number_integer() && it->get<std::int64_t>() >= 0
                         ? static_cast<std::uint64_t>(it->get<std::int64_t>())
                         : 0;
            // A group the table does not know keeps an empty title but is still listed with its
            // rows.
            if (const DmiGroupInfo* info = findDmiGroupInfo(g.group)) g.title = info->title;
            auto c = checks.find(g.group);
            // Three outcomes: no check for the group, a check whose "ok" is true, and everything
            // else. A check with "ok" missing or of another type therefore counts as failed.
            if (c == checks.end()) {
                g.check = "not written by this run";
            } else if (member(*c->second, "ok").is_boolean() &&
                       member(*c->second, "ok").get<bool>()) {
                g.check = "as this run wrote them";
            } else {
                g.check = "not as this run wrote them: " + text(*c->second, "problem");
                g.checkFailed = true;
            }
            groups.push_back(g);
        }
        // The JSON object yields its keys in text order, with "10" before "2", so the groups are
        // put in numeric order here.
        std::sort(groups.begin(), groups.end(),
                  [](const auto& a, const auto& b) { return a.group < b.group; });
        p.bagGroups = std::move(groups);
    }
    p.bagProblems = texts(bag, "problems");
    return p;
}

// Slots of other verdicts, "empty" among them, count only in the total: one occupied, one empty
// and one unknown give "1 of 3 slots filled, 1 unknown".
std::string slotFillText(const MachinePicture& picture) {
    // An empty list means there was no slot view at all, which "0 of 0 slots" would hide.
    if (picture.slots.empty()) return "no slot table";
    std::size_t filled = 0, unknown = 0;
    for (const PictureSlot& s : picture.slots) {
        if (s.verdict == "occupied") ++filled;
        if (s.verdict == "unknown") ++unknown;
    }
    std::string out = std::to_string(filled) + " of " + std::to_string(picture.slots.size()) +
                      (picture.slots.size() == 1 ? " slot" : " slots") + " filled";
    if (unknown) out += ", " + std::to_string(unknown) + " unknown";
    return out;
}

}  // namespace host::html
