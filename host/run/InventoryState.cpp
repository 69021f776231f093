/*
 * Builds an inventory of the machine's PCI functions, slots and links from one of three places (a
 * state file, the bag's rows, or this run's findings) and brings them into one InventoryState so
 * that two of them can be compared. A state file goes through a size limit, a JSON parse and then
 * a check of its shape; a failure at any of these ends in a reason text instead of a state. The
 * flags slotVerdicts and beyondKnown tell a comparison how much each source could know.
 * inventoryOfRun leaves takenSeconds and lastChangeSeconds unset, so its caller must fill them
 * before the state is turned into text.
 */
#include "host/run/InventoryState.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>

#include "contracts/DmiGroups.h"
#include "formats/LimitedFile.h"

namespace host {

namespace {

using nlohmann::json;

// stateFromJson refuses any other number, so raising it makes state files already on disk
// unreadable to the new program.
constexpr int kStateVersion = 1;
// A state file holds some hundred functions and slots; anything far larger is not one.
constexpr std::size_t kStateFileLimit = 4 * 1024 * 1024;

// Four digits and the terminator fit the buffer because the mask cuts the value to 16 bits. hexId
// reads the same form back, so 0x525 is written as "0525" and returns as 0x525.
std::string hex4(std::uint32_t v) {
    char text[8];
    std::snprintf(text, sizeof text, "%04X", static_cast<unsigned>(v & 0xFFFF));
    return text;
}

// The form asBagRows cuts a full address down to, so both sides must keep lower case and two
// digits: bus 0, device 31 gives "00:1f".
std::string busDevice(std::uint32_t bus, std::uint32_t device) {
    char text[16];
    std::snprintf(text, sizeof text, "%02x:%02x", static_cast<unsigned>(bus & 0xFF),
                  static_cast<unsigned>(device & 0x1F));
    return text;
}

// "PCI 102B:0525" from a content whose id is "01:00 102B:0525": the card without its place.
std::string cardOf(const SlotContent& c) {
    // The last space separates the place from the IDs; an id without a space is taken whole.
    // Leaving the place out keeps a card equal to itself when only its bus number changed.
    const std::size_t space = c.id.rfind(' ');
    std::string card = space == std::string::npos ? c.id : c.id.substr(space + 1);
    // The packet's decoder writes PCI IDs in lower case, the naming tables in upper case.
    for (char& ch : card) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    return c.bus + " " + card;
}

// Accepts one to four hexadecimal digits and nothing else, so "0x12" and "" give nullopt. The
// check comes before stoul because stoul throws on text without digits, and the limit of four
// digits keeps the result within 16 bits.
std::optional<std::uint16_t> hexId(const json& j) {
    if (!j.is_string()) return std::nullopt;
    const std::string s = j.get<std::string>();
    if (s.empty() || s.size() > 4 || !std::all_of(s.begin(), s.end(), [](char c) {
            return std::isxdigit(static_cast<unsigned char>(c));
        }))
        return std::nullopt;
    return static_cast<std::uint16_t>(std::stoul(s, nullptr, 16));
}

// A null, a fraction or a missing key all give nullopt; null is what inventoryStateToText writes
// for a value that is not known.
std::optional<std::int64_t> optionalInteger(const json& j, const char* key) {
    if (!j.contains(key) || !j[key].is_number_integer()) return std::nullopt;
    return j[key].get<std::int64_t>();
}

// A group 36 attribute the PCI gatherer writes as four hexadecimal digits ("8086"); a
// number where another program wrote one.
std::optional<std::uint32_t> bagHex(const BagRow& row, std::uint32_t attribute) {
    const auto it = row.find(attribute);
    if (it == row.end()) return std::nullopt;
    // A number is taken by its value and not as hexadecimal digits: the integer 8086 stays 8086,
    // while the text "8086" becomes 0x8086, which is 32902.
    if (const auto* n = std::get_if<std::int64_t>(&it->second))
        return *n >= 0 && *n <= 0xFFFF
                   ? std::optional<std::uint32_t>(static_cast<std::uint32_t>(*n))
                   : std::nullopt;
    const auto id = hexId(json(std::get<std::string>(it->second)));
    return id ? std::optional<std::uint32_t>(*id) : std::nullopt;
}

// The member `key` of an object, or an empty one.
const json& member(const json& j, const char* key) {
    // Static because the function returns a reference, which must outlive the call. With it
    // callers can loop over a missing, null or scalar member as over an empty one.
    static const json kNone = json::object();
    return j.is_object() && j.contains(key) && j[key].is_structured() ? j[key] : kNone;
}

// The state held in `doc`, or a reason it is not one.
std::optional<InventoryState> stateFromJson(const json& doc, std::string& why) {
    if (!doc.is_object() || doc.value("version", 0) != kStateVersion) {
        why = "not a state file of version " + std::to_string(kStateVersion);
        return std::nullopt;
    }
    // Only a run's inventory is meant to reach a state file, and the file does not hold these two
    // flags, so they are set here for whatever was read.
    InventoryState s;
    s.slotVerdicts = true;
    s.beyondKnown = true;
    s.takenSeconds = doc.value("takenSeconds", 0.0);
    if (doc.contains("lastChangeSeconds") && doc["lastChangeSeconds"].is_number())
        s.lastChangeSeconds = doc["lastChangeSeconds"].get<double>();
    if (!doc.contains("functions") || !doc["functions"].is_array()) {
        why = "it has no \"functions\" list";
        return std::nullopt;
    }
    // One bad function or slot number rejects the whole file, since a function left out here would
    // later look like one that was added. A card or link that is not text is merely skipped.
    for (const auto& f : doc["functions"]) {
        const auto vendor = f.is_object() ? hexId(f.value("vendorId", json())) : std::nullopt;
        const auto device = f.is_object() ? hexId(f.value("deviceId", json())) : std::nullopt;
        if (!vendor || !device || !f.contains("address") || !f["address"].is_string()) {
            why = "a function without an address, vendor ID and device ID";
            return std::nullopt;
        }
        s.functions.push_back(
            {f["address"].get<std::string>(), *vendor, *device, f.value("heldInBag", true)});
    }
    for (const auto& slot : member(doc, "slots")) {
        if (!slot.is_object() || !slot.contains("slot") || !slot["slot"].is_number_unsigned()) {
            why = "a slot without its number";
            return std::nullopt;
        }
        InventorySlot& into = s.slots[slot["slot"].get<std::uint32_t>()];
        into.usage = optionalInteger(slot, "usage");
        into.verdict = optionalInteger(slot, "verdict");
        for (const auto& card : member(slot, "cards"))
            if (card.is_string()) into.cards.push_back(card.get<std::string>());
    }
    for (const auto& [address, state] : member(doc, "links").items())
        if (state.is_string()) s.links[address] = state.get<std::string>();
    return s;
}

}  // namespace

std::string stateFileFor(const std::string& metricsFile) {
    // The name must be longer than the suffix: "x.prom" becomes "x.state.json", but a file called
    // just ".prom" becomes ".prom.state.json".
    const std::string suffix = ".prom";
    if (metricsFile.size() > suffix.size() &&
        metricsFile.compare(metricsFile.size() - suffix.size(), suffix.size(), suffix) == 0)
        return metricsFile.substr(0, metricsFile.size() - suffix.size()) + ".state.json";
    return metricsFile + ".state.json";
}

std::optional<InventoryState> readInventoryState(const std::string& path, std::string& error) {
    // Cleared first because an empty error beside a nullopt is how the caller tells an absent file
    // from a bad one.
    error.clear();
    std::error_code ec;
    // symlink_status does not follow the link, so a link to a missing file counts as present and
    // ends in a read error rather than passing for a first run.
    if (!std::filesystem::exists(std::filesystem::symlink_status(path, ec))) return std::nullopt;
    std::string text, why;
    if (!formats::readLimitedFile(path, kStateFileLimit, "a state file", text, why)) {
        error = "the state file " + path + " " + why;
        return std::nullopt;
    }
    // With exceptions turned off, broken text comes back as a discarded value, which must be
    // tested before the document is used.
    const json doc = json::parse(text, nullptr, false);
    if (doc.is_discarded()) {
        error = "the state file " + path + " is not JSON";
        return std::nullopt;
    }
    auto state = stateFromJson(doc, why);
    if (!state) {
        error = "the state file " + path + ": " + why;
        return std::nullopt;
    }
    state->source = "the state file " + path;
    return state;
}

// Writes the form stateFromJson reads, so a change to either needs the other. The source text is
// not stored; the reader names the file instead.
std::string inventoryStateToText(const InventoryState& state) {
    json doc = {{"version", kStateVersion}, {"takenSeconds", state.takenSeconds}};
    if (state.lastChangeSeconds) doc["lastChangeSeconds"] = *state.lastChangeSeconds;
    json functions = json::array();
    for (const auto& f : state.functions)
        functions.push_back({{"address", f.address},
                             {"vendorId", hex4(f.vendorId)},
                             {"deviceId", hex4(f.deviceId)},
                             {"heldInBag", f.heldInBag}});
    doc["functions"] = functions;
    json slots = json::array();
    for (const auto& [number, slot] : state.slots) {
        json j = {{"slot", number}, {"cards", slot.cards}};
        j["usage"] = slot.usage ? json(*slot.usage) : json();
        j["verdict"] = slot.verdict ? json(*slot.verdict) : json();
        slots.push_back(j);
    }
    doc["slots"] = slots;
    doc["links"] = state.links;
    return doc.dump(1) + "\n";
}

// Leaves slotVerdicts and beyondKnown false, because these rows carry neither verdicts nor
// functions beyond the format. Functions get an address of bus and device only.
std::optional<InventoryState> inventoryFromBag(const BagContents& bag) {
    const auto pci = bag.find(dmigroup::kPciFunctions);
    const auto layout = bag.find(dmigroup::kSlotLayout);
    if (pci == bag.end() && layout == bag.end()) return std::nullopt;
    InventoryState s;
    s.source = "the bag's rows";
    if (pci != bag.end())
        for (const auto& [number, row] : pci->second) {
            const auto vendor = bagHex(row, pciattr::kVendorId);
            const auto device = bagHex(row, pciattr::kDeviceId);
            const auto deviceNumber = bagHex(row, pciattr::kDeviceNumber);
            const std::int64_t bus = bagInteger(row, pciattr::kBusNumber, -1);
            // The placeholder row a run without PCI data writes names no function.
            if (!vendor || !device || !deviceNumber || bus < 0) continue;
            s.functions.push_back({busDevice(static_cast<std::uint32_t>(bus), *deviceNumber),
                                   static_cast<std::uint16_t>(*vendor),
                                   static_cast<std::uint16_t>(*device), true});
        }
    if (layout != bag.end())
        for (const auto& [number, row] : layout->second) {
            // A usage that is missing or negative creates no slot at all, so the slot stays
            // unknown instead of appearing with an empty usage.
            const std::int64_t usage = bagInteger(row, slotlayoutattr::kUsage, -1);
            if (usage >= 0) s.slots[number].usage = usage;
        }
    return s;
}

InventoryState inventoryOfRun(const PciBeyond& functions, const SlotOverview& overview,
                              const InventoryLinks& links) {
    InventoryState s;
    s.source = "this run";
    s.slotVerdicts = true;
    s.beyondKnown = true;
    // An empty reason marks a function the bag holds; one with a reason is kept too, with
    // heldInBag false.
    for (const PciFunctionBeyond& f : functions.functions)
        s.functions.push_back({pciDomainAddressText(f.function), f.function.vendorId,
                               f.function.deviceId, f.reason.empty()});
    for (const SlotView& slot : overview.slots) {
        InventorySlot& into = s.slots[slot.slot];
        into.usage = slot.usage;
        into.verdict = slot.verdict;
        for (const SlotContent& c : slot.contents) into.cards.push_back(cardOf(c));
        // Sorted so that the same cards found in another order give the same list.
        std::sort(into.cards.begin(), into.cards.end());
    }
    s.links = links;
    return s;
}

InventoryLinks linkStatesOf(const LinkHealth& health) {
    InventoryLinks out;
    // Without a current width or a known port there is nothing to tell, and the function gets no
    // entry in the map.
    for (const LinkView& v : health.links) {
        // A link is told once, at the function below it: the port above reads the same link.
        if (v.state != PcieCapabilityState::Read || !v.reading.currentWidth || !v.port) continue;
        std::string state;
        if (*v.reading.currentWidth == 0) {
            state = "no link trained";
        } else {
            const auto speed =
                v.reading.currentSpeed ? speedText(*v.reading.currentSpeed) : std::nullopt;
            // A rate of "8" and a width of 8 give "8 GT/s x8"; the judgements from buildLinkHealth
            // are added behind it, so a change in either alters the text.
            state = (speed ? *speed + " GT/s" : std::string("unknown speed")) + " x" +
                    std::to_string(*v.reading.currentWidth);
        }
        if (v.widthBelowBothEnds.value_or(false)) state += ", narrower than both ends";
        if (v.speedBelowBothEnds.value_or(false)) state += ", slower than both ends";
        // The links are read in domain 0, where the library reads.
        char address[24];
        std::snprintf(address, sizeof address, "0000:%02x:%02x.%x",
                      static_cast<unsigned>(v.address.bus & 0xFF),
                      static_cast<unsigned>(v.address.device),
                      static_cast<unsigned>(v.address.function));
        out[address] = state;
    }
    return out;
}

std::vector<InventoryFunction> asBagRows(const std::vector<InventoryFunction>& functions) {
    std::vector<InventoryFunction> out;
    for (const auto& f : functions) {
        if (!f.heldInBag) continue;
        InventoryFunction row = f;
        // "0000:00:1f.3" -> "00:1f"; an address already at that precision stays.
        if (row.address.size() == 12) row.address = row.address.substr(5, 5);
        out.push_back(row);
    }
    return out;
}

}  // namespace host
