/*
 * Compares what the firmware's SMBIOS table says about each slot with what the library's packets
 * say. firmwareSlotTable() picks the table, and its source and absent texts go on to
 * buildFirmwareSlots(), where a non-empty absent ends the work. Otherwise each System Slots
 * structure is paired by position with an entry of the layout packet and by number with a row of
 * the overview, and pciNote() words the differences for PCI slots. joinFirmwareSlots() then merges
 * the resulting views into the overview, and firmwareSlotsToJson() turns them into JSON.
 */
#include "host/run/FirmwareSlots.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "contracts/DmiGroups.h"
#include "formats/LimitedFile.h"
#include "formats/smbios/SmbiosDump.h"
#include "host/packets/PacketDecoders.h"
#include "host/system/FirmwareTable.h"

namespace host {

namespace {

using nlohmann::json;

constexpr std::uint32_t kPciTypeBit = 0x10;
constexpr std::uint32_t kHighestPacketBus = 4;
// Group 19's usages, as the layout gatherer writes them.
constexpr std::int64_t kLibraryUnknown = slotlayoutattr::kUsageUnknown;
constexpr std::int64_t kLibraryEmpty = slotlayoutattr::kUsageEmpty;
constexpr std::int64_t kLibraryOccupied = slotlayoutattr::kUsageOccupied;

std::string hex2(unsigned v) {
    char s[8];
    std::snprintf(s, sizeof s, "%02x", v & 0xFF);
    return s;
}

// Gives an empty text when there is no usable bus. The segment is written only outside the first
// one: segment 1, bus 3, device 0, function 0 gives "0001:03:00.0", and the same slot in the first
// segment "03:00.0".
std::string firmwareAddress(const smbios::SystemSlot& s) {
    if (!s.hasAddress || s.bus == smbios::kNoBus) return {};
    std::string prefix;
    if (!s.inFirstSegment()) {
        char seg[8];
        std::snprintf(seg, sizeof seg, "%04x:", s.segment);
        prefix = seg;
    }
    if (s.deviceFunction == smbios::kNoDeviceFunction)
        return "bus " + prefix + hex2(s.bus) + " (root bus only)";
    return prefix + hex2(s.bus) + ":" + hex2(s.device()) + "." + std::to_string(s.function());
}

std::vector<std::uint8_t> machineFileTable(const machine::SystemInformation* info,
                                           std::string& absent) {
    if (!info || !info->smbiosTable) {
        // firmwareSlotTable() compares `absent` with this exact text to decide whether a dump may
        // stand in, so the two literals have to change together.
        absent = "the machine file gives no SMBIOS table";
        return {};
    }
    if (info->physicalSlots) {
        absent = "the machine file gives the physical slot block itself, not from its SMBIOS table";
        return {};
    }
    return *info->smbiosTable;
}

// What the PCI packet holds of one function.
struct PacketFunction {
    std::uint32_t bus = 0;
    std::uint32_t device = 0;
    bool bridge = false;  // a PCI-to-PCI bridge (class 06 04, header layout 1)
};

// Flattens the buses into one list in packet order, which describedBy() relies on for its "first"
// function. A missing field counts as 0, and a packet that is null or has no buses gives an empty
// list.
std::vector<PacketFunction> packetFunctions(const json& pci) {
    std::vector<PacketFunction> out;
    if (!pci.is_object() || !pci.contains("buses")) return out;
    for (const auto& b : pci["buses"]) {
        if (!b.contains("functions")) continue;
        for (const auto& f : b["functions"]) {
            PacketFunction p;
            p.bus = b.value("busNumber", 0u);
            p.device = f.value("deviceNumber", 0u);
            // The top bit of the header type only marks a multi-function device, so it is masked
            // off: 0x81 is still layout 1.
            p.bridge = f.value("baseClass", 0u) == 6 && f.value("subClass", 0u) == 4 &&
                       (f.value("headerType", 0u) & 0x7F) == 1;
            out.push_back(p);
        }
    }
    return out;
}

// Takes the first filled packet with this ID. Without one the result is JSON null, so callers test
// is_object() before they look inside.
json decoded(const std::vector<Packet>& packets, std::uint32_t id, const BagContents& bag) {
    for (const auto& p : packets)
        if (p.filled && p.packetId() == id)
            return packetToJson(id, p.bytes.data(), p.bytes.size(), bag);
    return nullptr;
}

// The first function of the packet on `bus` at one of `devices`: the one the layout
// gatherer describes the slot by.
const PacketFunction* describedBy(const std::vector<PacketFunction>& functions, std::uint32_t bus,
                                  const std::vector<std::uint32_t>& devices) {
    // The order of `functions` decides, not that of `devices`, and the function number is not
    // compared. The pointer leads into `functions`, so that list must outlive it unchanged.
    for (const auto& f : functions)
        if (f.bus == bus)
            for (std::uint32_t d : devices)
                if (f.device == d) return &f;
    return nullptr;
}

// What the slot entry of the library names.
struct EntryAddress {
    std::uint32_t typeBits = 0;
    std::uint32_t bus = 0;
    std::vector<std::uint32_t> devices;
    bool nothingAtAddress = false;  // the provider found no function at the firmware's address
};

// Why the library's reading of a PCI slot differs from the firmware's, or why the library
// cannot tell what the firmware claims; empty when neither.
std::string pciNote(const FirmwareSlotView& v, const std::vector<PacketFunction>& functions,
                    const EntryAddress& entry) {
    const smbios::SystemSlot& s = v.firmware;
    const bool firmwareInUse = s.currentUsage == smbios::kUsageInUse;
    const bool firmwareAvailable = s.currentUsage == smbios::kUsageAvailable;
    const bool libraryEmpty = v.libraryUsage && *v.libraryUsage == kLibraryEmpty;
    const bool libraryOccupied = v.libraryUsage && *v.libraryUsage == kLibraryOccupied;
    const bool libraryUnknown = v.libraryUsage && *v.libraryUsage == kLibraryUnknown;
    const bool usageDiffers =
        (firmwareInUse && libraryEmpty) || (firmwareAvailable && libraryOccupied);
    // Only a definite claim by the firmware counts here; when neither side knows the usage there
    // is nothing to explain.
    const bool cannotTell = libraryUnknown && (firmwareInUse || firmwareAvailable);
    const PacketFunction* described = describedBy(functions, entry.bus, entry.devices);
    // This needs a note even when both sides call the slot occupied: the bridge found is the port
    // itself, so its description says nothing about a card.
    const bool describesPort = libraryOccupied && !v.followedPort && described && described->bridge;
    // An empty note is what buildFirmwareSlots() takes as agreement, so every path below this line
    // has to return a text.
    if (!usageDiffers && !cannotTell && !describesPort) return {};

    // From here the first reason that fits wins. Missing or partial addresses are ruled out first,
    // because the later texts quote v.address as a full address that the library could have looked
    // up.
    if (!s.hasAddress) return "the firmware's structure is of a layout that gives no bus address";
    if (s.bus == smbios::kNoBus) return "the firmware gives no bus address for the slot";
    if (!s.inFirstSegment())
        return "the slot is in PCI segment " + std::to_string(s.segment) +
               ", which the library does not read";
    if (s.deviceFunction == smbios::kNoDeviceFunction)
        return "the firmware gives a root bus only (bus " + hex2(s.bus) +
               "), no device: the library cannot tell which function is the slot's";
    if (s.bus > kHighestPacketBus)
        return "the firmware's bus " + hex2(s.bus) +
               " is above 4, beyond the buses the library holds";
    // With an empty function list nothing could be found at any address, so this must come before
    // the reasons that conclude something from an address being silent.
    if (functions.empty())
        return "the library found no PCI functions, so it has nothing to look for at " + v.address;
    if (describesPort)
        return v.address +
               " is the slot's own port, a PCI-to-PCI bridge: the library describes the port, "
               "not what is behind it (the bus behind it is above 4, or the topology could "
               "not be read)";
    if (entry.nothingAtAddress)
        return "no function answers at " + v.address +
               ", the address the firmware gives (other functions of device " + hex2(s.device()) +
               " do); the firmware says the slot is in use";
    if (v.followedPort && (firmwareInUse || firmwareAvailable))
        return std::string("the library looked behind the slot's port ") + v.address + ", at " +
               v.libraryAddress + ".0, and found " +
               (described ? "a function there; the firmware says the slot is available"
                          : "nothing there; the firmware says it is in use");
    if (!described && firmwareInUse)
        return "nothing answers at " + v.address +
               ", the address the firmware gives; the firmware says the slot is in use";
    if (described && firmwareAvailable)
        return "a function answers at " + v.address +
               ", which the firmware counts as an available slot";
    return "the firmware's usage and the functions found disagree";
}

// Whether the firmware's usage contradicts the library's: a card where the firmware counts
// the slot available, or none where it counts it in use.
bool contradicts(std::uint8_t firmwareUsage, std::int64_t libraryUsage) {
    // Any other usage on either side, the library's unknown included, is no contradiction.
    return (firmwareUsage == smbios::kUsageInUse && libraryUsage == kLibraryEmpty) ||
           (firmwareUsage == smbios::kUsageAvailable && libraryUsage == kLibraryOccupied);
}

}  // namespace

std::vector<std::uint8_t> firmwareSlotTable(const std::string& machineFile,
                                            const machine::SystemInformation* machineSystem,
                                            const std::string& smbiosDump, std::string& source,
                                            std::string& absent) {
    const std::string& file = machineFile;
    std::string dump = smbiosDump;
    // The environment variable is read only when the caller names no dump, so an explicit path
    // wins over it.
    if (dump.empty())
        if (const char* v = std::getenv("KOV_SMBIOS")) dump = v;
    if (!file.empty()) {
        source = "the machine file " + file + " (systemInformation.smbiosTable)";
        // A dump is used only if the file gives no table at all. When the file has both a table
        // and a physical slot block, its own reason stands and the dump is not opened.
        std::vector<std::uint8_t> table = machineFileTable(machineSystem, absent);
        // The machine file wins where it speaks for the slots; a recorded table stands in.
        if (!table.empty() || dump.empty() || absent != "the machine file gives no SMBIOS table")
            return table;
        // The machine file's reason must not outlive the switch to the dump: buildFirmwareSlots()
        // stops at any non-empty `absent` and would list no slots.
        absent.clear();
    }
    if (!dump.empty()) {
        source = "the SMBIOS dump " + dump;
        std::string bytes, error;
        if (!formats::readLimitedFile(dump, kMaxSmbiosDumpSize, "an SMBIOS dump", bytes, error)) {
            absent = "the SMBIOS dump " + error;
            return {};
        }
        std::optional<std::vector<std::uint8_t>> table = smbiosTableFromDump(
            reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), error);
        // The reason is set along with the empty result, so that an unreadable dump is not later
        // reported as a table without slots.
        if (!table) absent = "the SMBIOS dump cannot be read: " + error;
        return table ? *table : std::vector<std::uint8_t>{};
    }
    std::string where;
    std::vector<std::uint8_t> table = liveSmbiosTable(where);
    source = where;
    if (table.empty()) absent = "no SMBIOS table could be read from " + where;
    return table;
}

FirmwareSlots buildFirmwareSlots(const std::vector<std::uint8_t>& table, std::string source,
                                 std::string absent, const std::vector<Packet>& packets,
                                 const BagContents& bag, const SlotOverview& overview) {
    FirmwareSlots out;
    out.source = std::move(source);
    out.absent = std::move(absent);
    // The source is kept, so a report can still say where the table was looked for.
    if (!out.absent.empty()) return out;
    std::vector<smbios::SystemSlot> slots = smbios::systemSlots(table.data(), table.size());
    // A break does not discard the slots already found; it is recorded beside them, and only
    // becomes part of `absent` when no slot came before it.
    if (const auto broken = smbios::tableBreak(table.data(), table.size())) {
        char offset[24];
        std::snprintf(offset, sizeof offset, "0x%zx", broken->offset);
        out.broken = std::string("the SMBIOS table is broken at its offset ") + offset + ": " +
                     broken->reason + "; nothing after it can be read";
    }
    if (slots.empty()) {
        out.absent = out.broken.empty() ? "the SMBIOS table holds no System Slots structures"
                                        : out.broken +
                                              ", and no System Slots structure "
                                              "comes before it";
        return out;
    }
    const json layout = decoded(packets, kLayoutPacketId, bag);
    const std::vector<PacketFunction> functions =
        packetFunctions(decoded(packets, kPciPacketId, bag));
    // Without a layout packet this is an empty array. Each slot then keeps a default entry with no
    // type bits, and pciNote() is not called for it.
    const json entries =
        layout.is_object() && layout.contains("slots") ? layout["slots"] : json::array();

    for (std::size_t i = 0; i < slots.size(); ++i) {
        FirmwareSlotView v;
        // Slot numbers start at 1 while the layout entries are indexed from 0: the third structure
        // has i = 2, is slot 3 and reads entries[2].
        v.slot = static_cast<std::uint32_t>(i + 1);
        v.firmware = slots[i];
        v.address = firmwareAddress(slots[i]);
        for (const auto& sv : overview.slots) {
            if (sv.slot != v.slot) continue;
            v.libraryUsage = sv.usage;
            v.libraryDescription = sv.description;
            // What sits at the address describes the slot only where the library says so.
            if (v.libraryDescription.empty() && !sv.contents.empty() && sv.usage &&
                *sv.usage != kLibraryUnknown)
                v.libraryDescription = sv.contents.front().description;
        }
        EntryAddress entry;
        // The table may list more slots than the layout packet; the surplus ones keep the default
        // entry.
        if (i < entries.size()) {
            const json& e = entries[i];
            entry.typeBits = e.value("typeBits", 0u);
            entry.bus = e.value("pciBus", 0u);
            entry.nothingAtAddress = e.value("nothingAtAddress", false);
            if (e.contains("pciDevices"))
                for (const auto& d : e["pciDevices"])
                    entry.devices.push_back(d.get<std::uint32_t>());
        }
        // Several devices would make the address ambiguous, so it is filled for exactly one: bus
        // 2, device 0 gives "02:00". pciNote() adds the ".0".
        if (entry.devices.size() == 1)
            v.libraryAddress = hex2(entry.bus) + ":" + hex2(entry.devices.front());
        const smbios::SystemSlot& s = slots[i];
        // The library followed the port when its single device is not where the firmware points.
        // If the firmware gives 00:1c.0 and the entry names bus 2, device 0, this is true. It has
        // to be set before pciNote(), which reads it.
        v.followedPort = (entry.typeBits & kPciTypeBit) && entry.devices.size() == 1 &&
                         s.hasAddress && s.bus != smbios::kNoBus &&
                         s.deviceFunction != smbios::kNoDeviceFunction &&
                         (entry.bus != s.bus || entry.devices.front() != s.device());
        // Only PCI entries have an address to reason about. Other slots get a general sentence,
        // and only when the two usages contradict each other.
        if (entry.typeBits & kPciTypeBit) {
            v.note = pciNote(v, functions, entry);
        } else if (v.libraryUsage && contradicts(s.currentUsage, *v.libraryUsage)) {
            v.note = "the firmware's usage and what the library found disagree";
        }
        // A slot that could not be judged also counts as not agreeing, since its note is filled
        // too.
        v.agree = v.note.empty();
        out.slots.push_back(std::move(v));
    }
    return out;
}

void joinFirmwareSlots(SlotOverview& overview, const FirmwareSlots& firmware) {
    // Copied before the early return below, so the overview names the firmware's table even when
    // its slots are not merged.
    overview.firmwareSource = firmware.source;
    overview.firmwareAbsent = firmware.absent;
    overview.firmwareBroken = firmware.broken;
    // The option-select slots are numbered on their own bus, not as the firmware's table.
    if (overview.slotSource == "option-select slots") return;
    for (const FirmwareSlotView& f : firmware.slots) {
        auto v = std::find_if(overview.slots.begin(), overview.slots.end(),
                              [&](const SlotView& s) { return s.slot == f.slot; });
        if (v == overview.slots.end()) {
            // A slot the firmware lists and the library has no row for.
            SlotView only;
            only.slot = f.slot;
            // upper_bound keeps the rows in ascending order and needs them sorted already: with
            // rows 1, 2 and 4, slot 3 goes in before 4. Inserting can invalidate iterators, so `v`
            // takes the returned one.
            v = overview.slots.insert(
                std::upper_bound(overview.slots.begin(), overview.slots.end(), f.slot,
                                 [](std::uint32_t n, const SlotView& s) { return n < s.slot; }),
                only);
        }
        v->firmware = f;
        // Without a usage from the library there is nothing to weigh against the firmware, so
        // verdict and reason stay as they are.
        if (!v->usage) continue;
        const bool libraryUnknown = *v->usage == kLibraryUnknown;
        // Only the verdict changes; `usage` keeps what the library wrote. If the firmware counts
        // the slot in use and the library calls it empty, the verdict becomes unknown. This comes
        // before the next test, which reads the verdict.
        if (contradicts(f.firmware.currentUsage, *v->usage)) v->verdict = kLibraryUnknown;
        if ((libraryUnknown || v->verdict == kLibraryUnknown) && !f.note.empty())
            v->reason = f.note;
    }
}

json firmwareSlotsToJson(const FirmwareSlots& f) {
    json j;
    j["source"] = f.source;
    // A table that breaks after its first slots is still available: `broken` then holds a text
    // while `absent` is null.
    j["available"] = f.absent.empty();
    j["absent"] = f.absent.empty() ? json(nullptr) : json(f.absent);
    j["broken"] = f.broken.empty() ? json(nullptr) : json(f.broken);
    j["slots"] = json::array();
    for (const auto& v : f.slots) j["slots"].push_back(firmwareSlotViewToJson(v));
    return j;
}

}  // namespace host
