/*
 * Builds one picture of the machine's expansion buses and slots from the collected packets and
 * writes it as text or JSON. buildSlotOverview decodes the PCI, adapter, EISA and layout packets
 * to JSON, lets each layout slot pull in the cards that match its numbers, and adds usage and
 * description from the bag. Without layout slots, the adapter slots stand in. A packet that was
 * not collected becomes JSON null, which the helpers read as an empty list. The firmware fields
 * stay empty here, so the firmware's view has to be joined between building and output to appear.
 */
#include "host/run/SlotOverview.h"

#include <algorithm>
#include <set>

#include "contracts/DmiGroups.h"
#include "host/packets/PacketDecoders.h"
#include "host/packets/ReportStyle.h"
#include "host/text/ReportText.h"

namespace host {

namespace {

using nlohmann::json;

std::string trim(const std::string& s) {
    return trimmed(s);
}

// The digits of hex() without its "0x".
std::string hexDigits(std::uint32_t v, int digits) {
    return hex(v, digits).substr(2);
}

// The decoded form of the first packet of this kind, or null.
json decoded(const std::vector<Packet>& packets, std::uint32_t packetId, const BagContents& bag) {
    // An unfilled packet is passed over even when its ID matches, so a later filled one of the
    // same kind can still be used.
    for (const auto& p : packets)
        if (p.filled && p.packetId() == packetId)
            return packetToJson(packetId, p.bytes.data(), p.bytes.size(), bag);
    // Becomes JSON null, which array() and the is_object() tests below accept as "no such packet".
    return nullptr;
}

// Gives the list under the key, or a shared empty list when j is no object, lacks the key or holds
// something else there. The result is a reference into j, so j must outlive it and must not be
// changed while it is in use.
const json& array(const json& j, const char* key) {
    static const json kEmpty = json::array();
    if (!j.is_object() || !j.contains(key) || !j[key].is_array()) return kEmpty;
    return j[key];
}

std::string plural(std::size_t n, const char* word) {
    return std::to_string(n) + " " + word + (n == 1 ? "" : "s");
}

// Keeps the bus and device as numbers beside the printable content, so that slots can be matched
// without parsing the address text again.
struct PciFunction {
    std::uint32_t bus;
    std::uint32_t device;
    SlotContent content;
};

// Flattens the per-bus lists into one. buildSlotOverview refers to the entries by index, so the
// list must not be reordered once placing has begun.
std::vector<PciFunction> pciFunctions(const json& pci) {
    std::vector<PciFunction> out;
    for (const auto& b : array(pci, "buses")) {
        std::uint32_t bus = b.value("busNumber", 0u);
        for (const auto& f : array(b, "functions")) {
            std::uint32_t device = f.value("deviceNumber", 0u);
            SlotContent c;
            c.bus = "PCI";
            // The ID is the address, one space, then vendor and device, as in "01:00 102B:0525".
            // contentText cuts at that first space to get the address back. Without an "address"
            // the text is made from bus and device alone, which has no function number and so
            // finds no name under a key such as "01:00.0".
            c.id = f.value("address", hexDigits(bus, 2) + ":" + hexDigits(device, 2)) + " " +
                   hexDigits(f.value("vendorId", 0u), 4) + ":" +
                   hexDigits(f.value("deviceId", 0u), 4);
            c.description = trim(f.value("description", std::string()));
            out.push_back({bus, device, c});
        }
    }
    return out;
}

SlotContent adapterContent(const json& slot) {
    SlotContent c;
    c.bus = "option-select";
    c.id = slot.value("adapterIdHex", std::string());
    c.description = trim(slot.value("name", std::string()));
    return c;
}

// The ID reads like "slot 3 ADP0001". The maker follows the description after a comma, or stands
// alone when the description is empty.
SlotContent eisaContent(const json& slot) {
    SlotContent c;
    c.bus = "EISA";
    c.id = "slot " + std::to_string(slot.value("slot", 0u)) + " " +
           slot.value("productId", std::string());
    std::string description = trim(slot.value("description", std::string()));
    std::string maker = trim(slot.value("manufacturer", std::string()));
    c.description = description;
    if (!maker.empty()) c.description += (description.empty() ? "" : ", ") + maker;
    return c;
}

// Adds at most one line for each kind of bus, in a fixed order: PCI, option-select, EISA, physical
// slots.
void addBuses(SlotOverview& o, const json& pci, const json& adapter, const json& eisa,
              const json& layout) {
    std::string pciDetail;
    for (const auto& b : array(pci, "buses")) {
        std::size_t n = array(b, "functions").size();
        // A bus without functions is not mentioned, and when no bus has functions the PCI line is
        // left out altogether.
        if (n == 0) continue;
        if (!pciDetail.empty()) pciDetail += ", ";
        pciDetail +=
            "bus " + std::to_string(b.value("busNumber", 0u)) + " (" + plural(n, "function") + ")";
    }
    if (!pciDetail.empty()) o.buses.push_back({"PCI", pciDetail});

    // The test is for the count, not for a filled list, so an adapter packet with no slots still
    // gives "0 slots, 0 adapters".
    if (adapter.is_object() && adapter.contains("slotCount")) {
        std::size_t used = 0;
        // A slot that does not say whether it is empty counts as used.
        for (const auto& s : array(adapter, "slots"))
            if (!s.value("empty", false)) ++used;
        std::string detail =
            plural(adapter.value("slotCount", 0u), "slot") + ", " + plural(used, "adapter");
        if (adapter.contains("systemBoard") && adapter["systemBoard"].is_object())
            detail +=
                ", system board " + adapter["systemBoard"].value("adapterIdHex", std::string());
        o.buses.push_back({"option-select", detail});
    }

    // Names the slots as well as counting them: slots 1 and 3 give "2 configured slots (1, 3)".
    if (!array(eisa, "slots").empty()) {
        std::string numbers;
        for (const auto& s : array(eisa, "slots"))
            numbers += (numbers.empty() ? "" : ", ") + std::to_string(s.value("slot", 0u));
        o.buses.push_back({"EISA", plural(array(eisa, "slots").size(), "configured slot") + " (" +
                                       numbers + ")"});
    }

    if (layout.is_object() && layout.contains("slotCount"))
        o.buses.push_back({"physical slots",
                           plural(layout.value("slotCount", 0u), "slot") + " in the slot table"});
}

}  // namespace

// A usage outside the three known values comes back as its digits, so 7 gives "7" and an odd row
// still shows what it held.
std::string slotUsageName(std::int64_t usage) {
    switch (usage) {
        case slotlayoutattr::kUsageUnknown:
            return "unknown";
        case slotlayoutattr::kUsageEmpty:
            return "empty";
        case slotlayoutattr::kUsageOccupied:
            return "occupied";
    }
    return std::to_string(usage);
}

// Works in a set order: bus lines, slots with their contents, the bag's rows, then what no slot
// claimed. The last step depends on the marks made while the slots are filled.
SlotOverview buildSlotOverview(const std::vector<Packet>& packets, const BagContents& bag) {
    SlotOverview o;
    json pci = decoded(packets, kPciPacketId, bag);
    json adapter = decoded(packets, kAdapterPacketId, bag);
    json eisa = decoded(packets, kEisaPacketId, bag);
    json layout = decoded(packets, kLayoutPacketId, bag);
    addBuses(o, pci, adapter, eisa, layout);

    std::vector<PciFunction> functions = pciFunctions(pci);
    // Runs parallel to functions, one mark per index. EISA cards are remembered by slot number
    // instead.
    std::vector<bool> pciPlaced(functions.size(), false);
    std::set<std::uint32_t> eisaPlaced;

    const json& physical = array(layout, "slots");
    if (!physical.empty()) {
        o.slotSource = "physical slot table";
        for (const auto& entry : physical) {
            SlotView v;
            v.slot = entry.value("slot", 0u);
            for (const auto& t : array(entry, "types")) v.types.push_back(t.get<std::string>());
            v.widthCode = entry.value("widthCode", 0u);
            std::uint32_t typeBits = entry.value("typeBits", 0u);
            // Each type bit is tested on its own, so one slot can collect cards from several
            // buses: 0x14 looks up both PCI and EISA.
            if (typeBits & 0x10) {
                std::uint32_t bus = entry.value("pciBus", 0u);
                std::set<std::uint32_t> devices;
                for (const auto& d : array(entry, "pciDevices"))
                    devices.insert(d.get<std::uint32_t>());
                // Only bus and device are compared, so every listed function of a multi-function
                // card lands in the slot. A function that two entries name is shown in both, and
                // its mark only says that at least one slot took it.
                for (std::size_t i = 0; i < functions.size(); ++i)
                    if (functions[i].bus == bus && devices.count(functions[i].device)) {
                        v.contents.push_back(functions[i].content);
                        pciPlaced[i] = true;
                    }
            }
            if (typeBits & 0x08) {
                // The layout counts these slots from 1 and the adapter packet from 0, so 3 here
                // matches adapter slot 2. Zero matches nothing; the check for it keeps the
                // unsigned s - 1 from wrapping round.
                std::uint32_t s = entry.value("optionSelectSlot", 0u);
                for (const auto& a : array(adapter, "slots"))
                    if (s >= 1 && a.value("slot", 0u) == s - 1 && !a.value("empty", false))
                        v.contents.push_back(adapterContent(a));
            }
            if (typeBits & 0x04) {
                // EISA numbers are the same in both packets, so they are compared without an
                // offset.
                std::uint32_t e = entry.value("eisaSlot", 0u);
                for (const auto& s : array(eisa, "slots"))
                    if (s.value("slot", 0u) == e) {
                        v.contents.push_back(eisaContent(s));
                        eisaPlaced.insert(e);
                    }
            }
            o.slots.push_back(std::move(v));
        }
    } else if (!array(adapter, "slots").empty()) {
        // Without a slot table the option-select slots are the slots, as in group 19.
        o.slotSource = "option-select slots";
        for (const auto& a : array(adapter, "slots")) {
            SlotView v;
            // Turns the packet's 0-based number into the 1-based one that SlotView holds. Width
            // and usage stay unset on this path, since the bag's rows are joined only to a slot
            // table.
            v.slot = a.value("slot", 0u) + 1;
            v.types = {"option-select"};
            if (!a.value("empty", false)) v.contents.push_back(adapterContent(a));
            o.slots.push_back(std::move(v));
        }
    }

    // The layout gatherer's own verdict on each slot, as it wrote it to the bag. Its rows
    // follow the slots one to one only when it had a slot table or used the adapter slots
    // that way, so they are matched by number against the slots shown.
    auto rows = bag.find(dmigroup::kSlotLayout);
    if (rows != bag.end() && o.slotSource == "physical slot table") {
        for (auto& v : o.slots) {
            auto row = rows->second.find(v.slot);
            // A slot without a row keeps its contents but has no usage, verdict or description.
            if (row == rows->second.end()) continue;
            // The fallback of -1 marks a missing usage; a negative value leaves both usage and
            // verdict unset.
            std::int64_t usage = bagInteger(row->second, slotlayoutattr::kUsage, -1);
            // The verdict starts out equal to the library's usage. It is a separate field so that
            // it can change later while the library's reading is kept.
            if (usage >= 0) v.usage = v.verdict = usage;
            v.description = trim(bagText(row->second, slotlayoutattr::kDescription));
        }
    }

    // Only a slot table tells what is outside the slots.
    if (o.slotSource != "physical slot table") return o;
    // Whatever no slot claimed goes to the elsewhere list, PCI functions first and then EISA
    // cards.
    for (std::size_t i = 0; i < functions.size(); ++i)
        if (!pciPlaced[i]) o.elsewhere.push_back(functions[i].content);
    for (const auto& s : array(eisa, "slots"))
        if (!eisaPlaced.count(s.value("slot", 0u))) o.elsewhere.push_back(eisaContent(s));
    return o;
}

namespace {

// A content line: a PCI function as lspci names it, where the naming database names it, then
// the library's text; any other content by its ID and the library's text.
std::string contentText(const SlotContent& c, const PciFunctionNameTexts& names) {
    const std::string description = readableText(c.description);
    if (c.bus == "PCI") {
        // An ID without a space is used whole, because substr then runs to the end.
        const std::string address = c.id.substr(0, c.id.find(' '));
        if (auto named = names.find(address); named != names.end()) {
            std::string line = named->second;
            if (!description.empty()) line += "  (library: " + description + ")";
            return line;
        }
    }
    std::string line = c.bus + ' ' + c.id;
    if (!description.empty()) line += "  " + description;
    return line;
}

}  // namespace

void printBusSummary(const SlotOverview& o, std::ostream& out) {
    out << "Expansion buses:\n";
    if (o.buses.empty()) out << "  none in the data buffers collected\n";
    for (const auto& b : o.buses) out << "  " << b.bus << ": " << b.detail << '\n';
}

void printSlotOverview(const SlotOverview& o, std::ostream& out,
                       const PciFunctionNameTexts& names) {
    out << "Slots";
    if (!o.slotSource.empty()) out << " (from the " << o.slotSource << ")";
    out << ":\n";
    // Both texts are empty until the firmware's view has been joined, and then the heading is left
    // out.
    if (!o.firmwareSource.empty() || !o.firmwareAbsent.empty()) {
        out << "  the firmware's own view (SMBIOS System Slots";
        if (!o.firmwareSource.empty()) out << ", from " << o.firmwareSource;
        out << "): "
            << (o.firmwareAbsent.empty() ? "beside each slot" : "none: " + o.firmwareAbsent)
            << '\n';
        if (!o.firmwareBroken.empty()) out << "  broken: " << o.firmwareBroken << '\n';
    }
    if (o.slots.empty())
        out << "  none: no slot table or option-select slots among the data buffers\n";
    for (const auto& v : o.slots) {
        out << "  slot " << v.slot << ": ";
        for (std::size_t i = 0; i < v.types.size(); ++i) out << (i ? "/" : "") << v.types[i];
        if (v.types.empty()) out << "no bus";
        // Tests whether a code is present, not its value, so a width code of 0 is still printed.
        if (v.widthCode) out << ", " << widthName(*v.widthCode);
        // Prints the verdict rather than the library's usage, so a slot whose verdict was changed
        // to unknown reads "unknown" here.
        if (v.verdict) out << ", " << slotUsageName(*v.verdict);
        // The layout gatherer's description usually repeats what a content line says, and
        // an empty slot's ("Empty slot") what its usage says.
        const std::string description = readableText(v.description);
        // Both sides go through readableText, so they compare as they would be printed. With
        // verdict 3 the text "Empty slot" is dropped; with verdict 2 it stays, as it then tells
        // what the library claimed.
        bool repeated = std::any_of(v.contents.begin(), v.contents.end(),
                                    [&](const SlotContent& c) {
                                        return readableText(c.description) == description;
                                    }) ||
                        (v.verdict == 3 && description == "Empty slot");
        if (!description.empty() && !repeated) out << ": " << description;
        out << '\n';
        for (const auto& c : v.contents) out << "      " << contentText(c, names) << '\n';
        // Said only when neither the library's usage nor the firmware tells anything about the
        // slot.
        if (v.contents.empty() && !v.usage && !v.firmware) out << "      nothing found in it\n";
        // All that follows in the loop needs the firmware's reading, so output meant for every
        // slot must come before this line.
        if (!v.firmware) continue;
        const FirmwareSlotView& f = *v.firmware;
        const smbios::SystemSlot& s = f.firmware;
        out << "      firmware: ";
        if (const std::string designation = readableText(s.designation); !designation.empty())
            out << '"' << designation << "\" ";
        out << smbios::slotTypeName(s.type) << ", " << smbios::dataBusWidthName(s.width) << ", "
            << smbios::currentUsageName(s.currentUsage);
        if (!f.address.empty()) out << " at " << f.address;
        out << '\n';
        out << "      library:  "
            << (f.libraryUsage ? slotUsageName(*f.libraryUsage) : std::string("no row"));
        if (const std::string library = readableText(f.libraryDescription); !library.empty())
            out << ": " << library;
        // The library's address has no function number, so ".0" completes it: "02:00" is printed
        // as "02:00.0".
        if (f.followedPort) out << " (behind the port, at " << f.libraryAddress << ".0)";
        out << '\n';
        // The reason for an unknown verdict takes the place of the note; only one of the two is
        // printed.
        if (!v.reason.empty())
            out << "      unknown: " << v.reason << '\n';
        else if (!f.note.empty())
            out << "      note: " << f.note << '\n';
    }
    if (!o.elsewhere.empty()) {
        out << "Not in a physical slot (on the system board, embedded or behind a bridge):\n";
        for (const auto& c : o.elsewhere) out << "  " << contentText(c, names) << '\n';
    }
}

// Every key is written whatever is known, with null for a missing address or library reading, so a
// consumer can rely on the same shape each time. Codes go out as numbers beside their names.
json firmwareSlotViewToJson(const FirmwareSlotView& v) {
    const smbios::SystemSlot& s = v.firmware;
    json e;
    e["slot"] = v.slot;
    e["designation"] = s.designation;
    e["type"] = s.type;
    e["typeName"] = smbios::slotTypeName(s.type);
    e["width"] = s.width;
    e["widthName"] = smbios::dataBusWidthName(s.width);
    e["currentUsage"] = s.currentUsage;
    e["currentUsageName"] = smbios::currentUsageName(s.currentUsage);
    e["slotId"] = s.slotId;
    if (s.hasAddress)
        e["address"] = {{"segment", s.segment},
                        {"bus", s.bus},
                        {"deviceFunction", s.deviceFunction},
                        {"text", v.address}};
    else
        e["address"] = nullptr;
    json lib;
    lib["usage"] = v.libraryUsage ? json(*v.libraryUsage) : json(nullptr);
    lib["usageName"] = v.libraryUsage ? json(slotUsageName(*v.libraryUsage)) : json(nullptr);
    lib["description"] = v.libraryDescription;
    lib["address"] = v.libraryAddress.empty() ? json(nullptr) : json(v.libraryAddress);
    lib["followedPort"] = v.followedPort;
    e["library"] = std::move(lib);
    // Without a row of the library's there is nothing to agree with.
    e["agree"] = v.libraryUsage ? json(v.agree) : json(nullptr);
    // Follows the agree flag itself, not the value written above: without a library row "agree" is
    // null, yet a note is still given when the flag is false.
    e["note"] = v.agree ? json(nullptr) : json(v.note);
    return e;
}

// Writes the stored strings as they are, without the readableText step of the printed form. The
// firmwareSource, firmwareAbsent and firmwareBroken texts are not part of this JSON.
json slotOverviewToJson(const SlotOverview& o) {
    auto contentJson = [](const SlotContent& c) {
        return json{{"bus", c.bus}, {"id", c.id}, {"description", c.description}};
    };
    json j;
    // Set to an array beforehand so that an overview without entries gives [] and not null; the
    // other lists below do the same.
    j["buses"] = json::array();
    for (const auto& b : o.buses) j["buses"].push_back({{"bus", b.bus}, {"detail", b.detail}});
    j["slotSource"] = o.slotSource.empty() ? json(nullptr) : json(o.slotSource);
    j["slots"] = json::array();
    for (const auto& v : o.slots) {
        json s;
        s["slot"] = v.slot;
        s["types"] = v.types;
        s["widthCode"] = v.widthCode ? json(*v.widthCode) : json(nullptr);
        s["width"] = v.widthCode ? json(widthName(*v.widthCode)) : json(nullptr);
        // Usage and verdict are both written, so a reader can see where the view departs from what
        // the library recorded.
        s["usage"] = v.usage ? json(*v.usage) : json(nullptr);
        s["usageName"] = v.usage ? json(slotUsageName(*v.usage)) : json(nullptr);
        s["description"] = v.description;
        s["contents"] = json::array();
        for (const auto& c : v.contents) s["contents"].push_back(contentJson(c));
        s["firmware"] = v.firmware ? firmwareSlotViewToJson(*v.firmware) : json(nullptr);
        s["verdict"] = v.verdict ? json(*v.verdict) : json(nullptr);
        s["verdictName"] = v.verdict ? json(slotUsageName(*v.verdict)) : json(nullptr);
        s["reason"] = v.reason.empty() ? json(nullptr) : json(v.reason);
        j["slots"].push_back(s);
    }
    j["elsewhere"] = json::array();
    for (const auto& c : o.elsewhere) j["elsewhere"].push_back(contentJson(c));
    return j;
}

}  // namespace host
