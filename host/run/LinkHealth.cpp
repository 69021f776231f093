/*
 * Judges whether PCI Express links run at the width and speed both of their ends can do, and sets
 * the result beside what the firmware says about its slots. buildLinkHealth first works out which
 * port lies above each function, then makes one view per function, and last goes through the
 * firmware's slots using those finished views. A link is judged at its lower end, with the port's
 * reading copied into that view. The JSON and the printed report only render the result and judge
 * nothing themselves, so they can be called in any order once it is built.
 */
#include "host/run/LinkHealth.h"

#include <algorithm>
#include <cstdio>
#include <map>

#include "host/text/ReportText.h"

namespace host {

namespace {

using nlohmann::json;

constexpr std::uint8_t kFirstLaneCode = 0x08;  // SMBIOS data bus width x1
// Indexed by the distance from kFirstLaneCode: code 0x0B is index 3, so x8, and 0x0D is index 5,
// so x16. The entries must stay in the order of the codes.
constexpr std::uint8_t kLanesByCode[] = {1, 2, 4, 8, 12, 16, 32};

// Codes below the first or past the table give nullopt, which leaves a slot's width unknown. The
// lower bound is tested first so that the index cannot be negative, and sizeof equals the number
// of entries only while each is one byte.
std::optional<std::uint8_t> slotLanes(std::uint8_t code) {
    if (code < kFirstLaneCode || code - kFirstLaneCode >= static_cast<int>(sizeof kLanesByCode))
        return std::nullopt;
    return kLanesByCode[code - kFirstLaneCode];
}

// to_string turns the width into a number first; a uint8_t written straight to a stream would come
// out as a character.
std::string lanes(std::uint8_t width) {
    return "x" + std::to_string(width);
}

std::string gts(std::uint8_t code) {
    const auto t = speedText(code);
    return (t ? *t : "speed code " + std::to_string(code)) + " GT/s";
}

// Without the unit, for the first half of a pair such as "5 of 8 GT/s". A current speed has not
// passed usableSpeed, so a code without a rate can arrive here and is then named by its code.
std::string gtsNumber(std::uint8_t code) {
    const auto t = speedText(code);
    return t ? *t : "speed code " + std::to_string(code);
}

// A maximum of 0 (or a speed code without a rate) tells nothing of what the end can do.
std::optional<std::uint8_t> usableWidth(const std::optional<std::uint8_t>& w) {
    return w && *w > 0 ? w : std::nullopt;
}
std::optional<std::uint8_t> usableSpeed(const std::optional<std::uint8_t>& s) {
    return s && speedText(*s) ? s : std::nullopt;
}

// False also when the capability was not read, because the port type is then not known; the slot
// matching in buildLinkHealth has a second test for that case.
bool downstreamFacing(const LinkFunctionInput& f) {
    return f.state == PcieCapabilityState::Read && f.reading.portType &&
           isDownstreamFacing(*f.reading.portType);
}

// Compares the function's reading with its port's and records both verdicts and findings.
// widthBelowBothEnds and speedBelowBothEnds stay unset when a value is missing, which differs from
// false, meaning compared and in order. A missing port or port reading ends it early with a
// NoVerdict that says why.
void judgeLink(LinkView& v) {
    const PcieLinkReading& r = v.reading;
    if (!v.port) {
        v.findings.push_back({LinkFindingKind::NoVerdict, "the port above it is not known"});
        return;
    }
    if (!v.portReading) {
        v.findings.push_back(
            {LinkFindingKind::NoVerdict, "the port above it, " + linkAddressText(*v.port) +
                                             ", gives no readable link capabilities"});
        return;
    }
    const PcieLinkReading& p = *v.portReading;
    const auto fw = usableWidth(r.maxWidth), pw = usableWidth(p.maxWidth);
    if (fw && pw && r.currentWidth) {
        // The narrower end sets what the link can reach. A x16 function under a x8 port running x4
        // gives "x4 of x8", and also a note that the port limits the function; running x8 it gives
        // only the note.
        const std::uint8_t both = std::min(*fw, *pw);
        v.widthBelowBothEnds = *r.currentWidth < both;
        if (*v.widthBelowBothEnds)
            v.findings.push_back(
                {LinkFindingKind::WidthBelowBothEnds,
                 lanes(*r.currentWidth) + " of " + lanes(both) + " (width below both ends)"});
        if (*pw < *fw)
            v.findings.push_back({LinkFindingKind::LimitedByPort,
                                  "the port's " + lanes(*pw) + " limits the function's " +
                                      lanes(*fw) + " (information)"});
    }
    const auto fs = usableSpeed(r.maxSpeed), ps = usableSpeed(p.maxSpeed);
    if (fs && ps && r.currentSpeed) {
        // The codes are compared as numbers, which works because a higher PCI Express speed code
        // stands for a faster rate.
        const std::uint8_t both = std::min(*fs, *ps);
        v.speedBelowBothEnds = *r.currentSpeed < both;
        if (*v.speedBelowBothEnds)
            v.findings.push_back(
                {LinkFindingKind::SpeedBelowBothEnds,
                 gtsNumber(*r.currentSpeed) + " of " + gts(both) +
                     " (speed below both ends; idle power saving lowers speed on some devices)"});
        if (*ps < *fs)
            v.findings.push_back({LinkFindingKind::LimitedByPort, "the port's " + gts(*ps) +
                                                                      " limits the function's " +
                                                                      gts(*fs) + " (information)"});
    }
    // Reached only with a port reading at hand. One verdict out of two is enough to leave this
    // out, so a known width with an unknown speed passes without a remark.
    if (!v.widthBelowBothEnds && !v.speedBelowBothEnds)
        v.findings.push_back({LinkFindingKind::NoVerdict,
                              "the link registers of one end tell no maximum or current value"});
}

// The port has no trained link: no width, or the data link layer reports itself inactive.
bool noTrainedLink(const PcieLinkReading& r) {
    return (r.currentWidth && *r.currentWidth == 0) || (r.linkActive && !*r.linkActive);
}

}  // namespace

// Leaves out the domain, so "01:00.0" is bus 1, device 0, function 0. The JSON and the printed
// report both use this form.
std::string linkAddressText(const LinkAddress& a) {
    char text[16];
    std::snprintf(text, sizeof text, "%02x:%02x.%x", static_cast<unsigned>(a.bus & 0xFF),
                  static_cast<unsigned>(a.device), static_cast<unsigned>(a.function));
    return text;
}

// These words are the "kind" of a finding in the JSON, so changing one changes what its readers
// see.
std::string linkFindingName(LinkFindingKind kind) {
    switch (kind) {
        case LinkFindingKind::WidthBelowBothEnds:
            return "width-below-both-ends";
        case LinkFindingKind::SpeedBelowBothEnds:
            return "speed-below-both-ends";
        case LinkFindingKind::LimitedByPort:
            return "limited-by-port";
        case LinkFindingKind::NarrowerThanSlot:
            return "narrower-than-slot";
        case LinkFindingKind::NoLinkInUse:
            return "no-link-in-use";
        case LinkFindingKind::NoLink:
            return "no-link";
        case LinkFindingKind::NoVerdict:
            return "no-verdict";
    }
    return "unknown";
}

LinkHealth buildLinkHealth(const LinkInputs& inputs, const FirmwareSlots* firmware) {
    LinkHealth out;
    out.source = inputs.source;
    out.unreadable = inputs.unreadable;
    std::map<std::uint32_t, LinkAddress> bridgeTo;  // secondary bus -> the bridge above it
    // A bridge whose secondary bus equals its own bus is passed over; otherwise one at 00:1c.0
    // with secondary bus 0 would become the port above every function on bus 0, itself included.
    // When two bridges claim the same bus, emplace keeps the first.
    for (const LinkFunctionInput& f : inputs.functions)
        if (f.secondaryBus && *f.secondaryBus != f.address.bus)
            bridgeTo.emplace(*f.secondaryBus, f.address);
    // A parent given with the input wins over the one worked out from bus numbers. A function on a
    // bus no bridge leads to gets none, and judgeLink then says the port is not known.
    auto portOf = [&](const LinkFunctionInput& f) -> std::optional<LinkAddress> {
        if (f.parent) return f.parent;
        auto b = bridgeTo.find(f.address.bus);
        if (b != bridgeTo.end()) return b->second;
        return std::nullopt;
    };
    // The functions below each port, in address order.
    std::map<LinkAddress, std::vector<LinkAddress>> below;
    for (const LinkFunctionInput& f : inputs.functions)
        if (auto p = portOf(f)) below[*p].push_back(f.address);
    // The functions by address, for those below a port and for the firmware's slots to look
    // up: a machine of many functions on root buses and without slots needs neither.
    const bool slotsToJudge = firmware && !firmware->slots.empty();
    // Holds pointers into inputs.functions. It is filled whenever some function has a port,
    // because that function also made an entry in below, so the lookup of the port further down
    // does not meet a map left empty by this shortcut.
    std::map<LinkAddress, const LinkFunctionInput*> byAddress;
    if (!below.empty() || slotsToJudge)
        for (const LinkFunctionInput& f : inputs.functions) byAddress.emplace(f.address, &f);
    out.links.reserve(inputs.functions.size());

    for (const LinkFunctionInput& f : inputs.functions) {
        LinkView v;
        v.address = f.address;
        v.state = f.state;
        v.reading = f.reading;
        v.port = portOf(f);
        if (v.port) {
            auto p = byAddress.find(*v.port);
            // Without a maximum width the port's reading is left out altogether, and judgeLink
            // reports a port without readable link capabilities.
            if (p != byAddress.end() && p->second->state == PcieCapabilityState::Read &&
                p->second->reading.maxWidth)
                v.portReading = p->second->reading;
        }
        // A capability that could not be read gets a finding, while an absent one gets none, since
        // a function without PCI Express has no such link to judge. A function that was read but
        // whose port type is unknown is still judged.
        if (f.state == PcieCapabilityState::NotReadable) {
            v.findings.push_back(
                {LinkFindingKind::NoVerdict, inputs.unreadable.empty()
                                                 ? "its PCI Express capability was not read"
                                                 : inputs.unreadable});
        } else if (f.state == PcieCapabilityState::Read &&
                   !(f.reading.portType && hasNoLink(*f.reading.portType))) {
            if (downstreamFacing(f)) {
                // Its link is the one to the function below, judged there.
                if (!below.count(f.address) && noTrainedLink(f.reading))
                    v.findings.push_back(
                        {LinkFindingKind::NoLink, "no link: nothing trained on this port"});
            } else {
                judgeLink(v);
            }
        }
        out.links.push_back(std::move(v));
    }

    // Also guards the firmware pointer, which may be null and is used without a test from here on.
    if (!slotsToJudge) return out;
    // Points into out.links, so nothing may be added to that list from here on: growing it could
    // move the views and leave these pointers dangling.
    std::map<LinkAddress, const LinkView*> views;
    for (const LinkView& v : out.links) views.emplace(v.address, &v);
    for (const FirmwareSlotView& fv : firmware->slots) {
        const smbios::SystemSlot& s = fv.firmware;
        LinkSlotView sv;
        sv.slot = fv.slot;
        sv.designation = s.designation;
        sv.firmwareUsage = s.currentUsage;
        const auto dataBus = slotLanes(s.width);
        const auto physical = s.physicalWidth ? slotLanes(s.physicalWidth) : std::nullopt;
        // The physical width is preferred, and the data bus width stands in when it is not given.
        // A physical x16 slot wired as x8 gets slotWidth 16 and electricalWidth 8; with equal
        // widths electricalWidth stays unset.
        sv.slotWidth = physical ? physical : dataBus;
        if (physical && dataBus && *dataBus != *physical) sv.electricalWidth = dataBus;
        // Without a usable address in the first segment the slot cannot be matched to a function.
        // It still goes into the result, with its reason, so that each firmware slot has an entry.
        if (!s.hasAddress || !s.inFirstSegment() || s.bus == smbios::kNoBus ||
            s.deviceFunction == smbios::kNoDeviceFunction) {
            sv.findings.push_back({LinkFindingKind::NoVerdict,
                                   "the firmware gives no function's address for the slot"});
            out.slots.push_back(std::move(sv));
            continue;
        }
        const LinkAddress at{s.bus, s.device(), s.function()};
        auto found = byAddress.find(at);
        if (found == byAddress.end()) {
            sv.findings.push_back({LinkFindingKind::NoVerdict,
                                   "nothing answers at the slot's address " + linkAddressText(at)});
            out.slots.push_back(std::move(sv));
            continue;
        }
        // The firmware names either the slot's own port or the card in it.
        const bool atPort =
            downstreamFacing(*found->second) ||
            (found->second->secondaryBus && found->second->state != PcieCapabilityState::Read);
        if (atPort) {
            sv.port = at;
            auto b = below.find(at);
            // The first function below the port stands for the card. Which one that is follows the
            // order of inputs.functions, so for a card with several functions the input order
            // decides.
            if (b != below.end() && !b->second.empty()) sv.card = b->second.front();
        } else {
            sv.card = at;
            sv.port = views.at(at)->port;
        }
        // The port may be a parent named in the input without being in the list itself, hence the
        // lookup before at(). The card's address comes from the list in either branch, so its view
        // exists.
        const LinkView* port = sv.port && views.count(*sv.port) ? views.at(*sv.port) : nullptr;
        const LinkView* card = sv.card ? views.at(*sv.card) : nullptr;
        if (port && port->state == PcieCapabilityState::Read)
            sv.portMaxWidth = usableWidth(port->reading.maxWidth);
        if (card && card->state == PcieCapabilityState::Read) {
            sv.cardMaxWidth = usableWidth(card->reading.maxWidth);
            // The card's own reading gives the running width, and the port's is used only when no
            // card was found. A card that could not be read therefore leaves the width unset even
            // if its port was read.
            sv.currentWidth = card->reading.currentWidth;
        } else if (!card && port && port->state == PcieCapabilityState::Read) {
            sv.currentWidth = port->reading.currentWidth;
        }
        const bool anyRead = (port && port->state == PcieCapabilityState::Read) ||
                             (card && card->state == PcieCapabilityState::Read);
        // With neither end read there is nothing to compare, so the slot ends here. The text
        // separates bytes that could not be read from bytes that were read and hold no PCI Express
        // capability.
        if (!anyRead) {
            const bool unread = (port && port->state == PcieCapabilityState::NotReadable) ||
                                (card && card->state == PcieCapabilityState::NotReadable);
            sv.findings.push_back(
                {LinkFindingKind::NoVerdict,
                 unread
                     ? (out.unreadable.empty()
                            ? "the PCI Express capability of the slot's port or card was not read"
                            : out.unreadable)
                     : "no PCI Express capability in the configuration bytes of the slot's "
                       "port or card"});
            out.slots.push_back(std::move(sv));
            continue;
        }
        if (card) {
            // Only the two findings about a link below its ends are copied to the slot; a limit
            // set by the port stays with the function's own view.
            for (const LinkFinding& f : card->findings)
                if (f.kind == LinkFindingKind::WidthBelowBothEnds ||
                    f.kind == LinkFindingKind::SpeedBelowBothEnds)
                    sv.findings.push_back(f);
            // A x4 card in a x16 slot gives this note. It compares with slotWidth, which is the
            // physical width when the firmware gives one, and not with the electrical width.
            if (sv.cardMaxWidth && sv.slotWidth && *sv.cardMaxWidth < *sv.slotWidth)
                sv.findings.push_back({LinkFindingKind::NarrowerThanSlot,
                                       "card narrower than the slot (" + lanes(*sv.cardMaxWidth) +
                                           " card in an " + lanes(*sv.slotWidth) +
                                           " slot; information, not a fault)"});
        } else if (s.currentUsage == smbios::kUsageInUse) {
            sv.findings.push_back({LinkFindingKind::NoLinkInUse,
                                   "no link on a port whose slot the firmware says is in use"});
        } else if (port && noTrainedLink(port->reading)) {
            sv.findings.push_back({LinkFindingKind::NoLink, "empty: no link on the slot's port"});
        }
        out.slots.push_back(std::move(sv));
    }
    return out;
}

namespace {

// The JSON's word for the state; a reader needs it to tell why the link values beside it are null.
std::string stateName(PcieCapabilityState s) {
    switch (s) {
        case PcieCapabilityState::Read:
            return "read";
        case PcieCapabilityState::Absent:
            return "absent";
        case PcieCapabilityState::NotReadable:
            return "not-readable";
    }
    return "unknown";
}

template <typename T>
json opt(const std::optional<T>& v) {
    // An unknown value becomes null rather than a missing key, so a function has the same keys
    // whatever could be read.
    return v ? json(*v) : json(nullptr);
}

// Gives null both for no code and for a code without a rate. The raw code is written beside it for
// the maximum and the current speed, so those two cases can still be told apart.
json speedJson(const std::optional<std::uint8_t>& code) {
    if (!code) return nullptr;
    const auto t = speedText(*code);
    return t ? json(*t) : json(nullptr);
}

json findingsJson(const std::vector<LinkFinding>& findings) {
    json out = json::array();
    for (const LinkFinding& f : findings)
        out.push_back({{"kind", linkFindingName(f.kind)}, {"text", f.text}});
    return out;
}

json addressJson(const std::optional<LinkAddress>& a) {
    return a ? json(linkAddressText(*a)) : json(nullptr);
}

std::string readingText(const std::optional<std::uint8_t>& speed,
                        const std::optional<std::uint8_t>& width) {
    std::string out = speed ? gts(*speed) : "speed unknown";
    out += width ? " " + lanes(*width) : " width unknown";
    return out;
}

}  // namespace

json linkHealthToJson(const LinkHealth& health) {
    json j;
    j["source"] = health.source;
    j["unreadable"] = health.unreadable.empty() ? json(nullptr) : json(health.unreadable);
    j["functions"] = json::array();
    for (const LinkView& v : health.links) {
        const PcieLinkReading& r = v.reading;
        json f;
        f["address"] = linkAddressText(v.address);
        f["bus"] = v.address.bus;
        f["device"] = v.address.device;
        f["function"] = v.address.function;
        f["capability"] = stateName(v.state);
        f["portType"] = r.portType ? json(portTypeName(*r.portType)) : json(nullptr);
        f["maxSpeedGTs"] = speedJson(r.maxSpeed);
        f["maxSpeedCode"] = opt(r.maxSpeed);
        f["maxWidth"] = opt(r.maxWidth);
        f["currentSpeedGTs"] = speedJson(r.currentSpeed);
        f["currentSpeedCode"] = opt(r.currentSpeed);
        f["currentWidth"] = opt(r.currentWidth);
        // Null means the list was not read, while an empty array means it was read and held no
        // speed. A listed code without a rate stays in the array as null.
        if (r.supportedSpeeds) {
            json speeds = json::array();
            for (std::uint8_t c : *r.supportedSpeeds) speeds.push_back(speedJson(c));
            f["supportedSpeedsGTs"] = speeds;
        } else {
            f["supportedSpeedsGTs"] = nullptr;
        }
        f["linkActive"] = opt(r.linkActive);
        f["port"] = addressJson(v.port);
        f["widthBelowBothEnds"] = opt(v.widthBelowBothEnds);
        f["speedBelowBothEnds"] = opt(v.speedBelowBothEnds);
        f["findings"] = findingsJson(v.findings);
        j["functions"].push_back(std::move(f));
    }
    j["slots"] = json::array();
    for (const LinkSlotView& s : health.slots)
        j["slots"].push_back({{"slot", s.slot},
                              {"designation", s.designation},
                              {"slotWidth", opt(s.slotWidth)},
                              {"electricalWidth", opt(s.electricalWidth)},
                              {"firmwareUsage", smbios::currentUsageName(s.firmwareUsage)},
                              {"port", addressJson(s.port)},
                              {"portMaxWidth", opt(s.portMaxWidth)},
                              {"card", addressJson(s.card)},
                              {"cardMaxWidth", opt(s.cardMaxWidth)},
                              {"currentWidth", opt(s.currentWidth)},
                              {"findings", findingsJson(s.findings)}});
    return j;
}

// Prints only functions whose capability was read. The others are still in the JSON with their
// findings; here the single line with the reading's problem stands for them.
void printLinkHealth(const LinkHealth& health, std::ostream& out) {
    std::size_t withLink = 0;
    for (const LinkView& v : health.links)
        if (v.state == PcieCapabilityState::Read) ++withLink;
    out << "PCI Express links (" << health.source << "):\n";
    if (!health.unreadable.empty()) out << "  " << health.unreadable << '\n';
    // Said only when no problem was reported above, because with one the missing functions are
    // already explained.
    if (withLink == 0 && health.unreadable.empty())
        out << "  no function with a readable PCI Express capability\n";
    for (const LinkView& v : health.links) {
        if (v.state != PcieCapabilityState::Read) continue;
        const PcieLinkReading& r = v.reading;
        out << "  " << linkAddressText(v.address) << "  "
            << (r.portType ? portTypeName(*r.portType) : std::string("port type unknown"));
        // One known maximum is enough to print the line, and readingText marks the other as
        // unknown. With neither, the current values are left out too.
        if (r.maxWidth || r.maxSpeed)
            out << "  LnkCap " << readingText(r.maxSpeed, r.maxWidth) << ", LnkSta "
                << readingText(r.currentSpeed, r.currentWidth);
        if (v.port) out << "  (port " << linkAddressText(*v.port) << ")";
        out << '\n';
        for (const LinkFinding& f : v.findings) out << "    " << f.text << '\n';
    }
    if (health.slots.empty()) return;
    out << "  slots:\n";
    for (const LinkSlotView& s : health.slots) {
        out << "  slot " << s.slot;
        // The designation is text from the firmware and goes through readableText before it
        // reaches the report; the JSON takes it as it is.
        if (!s.designation.empty()) out << " (" << readableText(s.designation) << ")";
        out << ": slot " << (s.slotWidth ? lanes(*s.slotWidth) : std::string("width unknown"));
        if (s.electricalWidth) out << " (electrical " << lanes(*s.electricalWidth) << ")";
        if (s.port)
            out << ", port " << linkAddressText(*s.port)
                << (s.portMaxWidth ? " " + lanes(*s.portMaxWidth) : std::string());
        if (s.card)
            out << ", card " << linkAddressText(*s.card)
                << (s.cardMaxWidth ? " " + lanes(*s.cardMaxWidth) : std::string());
        if (s.currentWidth) out << ", running " << lanes(*s.currentWidth);
        out << '\n';
        for (const LinkFinding& f : s.findings) out << "    " << f.text << '\n';
    }
}

}  // namespace host
