/*
 * Writes one run's inventory as Prometheus text. The run's packets are first decoded to JSON and
 * given names from the naming database; then one function per group of metrics adds its families
 * and samples to a shared Exposition, whose text is the result. The small JSON readers at the top
 * turn a missing or mistyped field into an empty value, so a packet that was not filled gives
 * families without samples. The run's own success and times come first, and a failed run stops
 * after them and the bag's soundness. Labels of the same function are formatted alike throughout,
 * so that series can be joined.
 */
#include "host/run/PrometheusWriter.h"

#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>

#include "formats/smbios/SmbiosSystemSlots.h"
#include "host/bag/DmiGroups.h"
#include "host/packets/PacketDecoders.h"
#include "host/run/Exposition.h"
#include "host/run/PciBeyondFormat.h"
#include "host/run/PciSource.h"
#include "host/run/SlotOverview.h"

namespace host {

namespace {

using nlohmann::json;

// Tested against a slot's typeBits in pciSlots, where an entry without this bit is passed over.
constexpr std::uint32_t kPciSlotBit = 0x10;

// The digits are a minimum, not a limit: 5 with two digits gives "05", and 0x123 with two digits
// gives "123". A 32-bit value needs at most eight digits, which the buffer holds with room to
// spare at the widths used here (2 and 4).
std::string hexLower(std::uint32_t value, int digits) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%0*x", digits, static_cast<unsigned>(value));
    return buffer;
}

// Returns a reference into j, so j must outlive the result. The fallback is static for the same
// reason: a local empty array would be gone before the caller's loop began.
const json& array(const json& j, const char* key) {
    static const json kEmpty = json::array();
    // The order of the tests matters: contains comes before the lookup because operator[] on a
    // const object must not be given a key that is absent.
    if (!j.is_object() || !j.contains(key) || !j[key].is_array()) return kEmpty;
    return j[key];
}

std::string text(const json& j, const char* key) {
    if (!j.is_object() || !j.contains(key) || !j[key].is_string()) return {};
    return j[key].get<std::string>();
}

// A string or a floating-point number counts as absent, just like a missing key, so each caller
// chooses its own default.
std::optional<std::uint32_t> integer(const json& j, const char* key) {
    if (!j.is_object() || !j.contains(key) || !j[key].is_number_integer()) return std::nullopt;
    return j[key].get<std::uint32_t>();
}

// An absent field gives an empty label, not zeros, so that "not known" stays distinct from a real
// ID of 0000.
std::string hexField(const json& j, const char* key, int digits) {
    auto v = integer(j, key);
    return v ? hexLower(*v, digits) : std::string();
}

// The decoded form of the first filled packet of this kind, or null.
json decoded(const RunRecord& run, std::uint32_t packetId, const BagContents& bag) {
    for (const auto& p : run.packets)
        if (p.filled && p.packetId() == packetId)
            return packetToJson(packetId, p.bytes.data(), p.bytes.size(), bag);
    // Null is a normal result for the callers: array() reads it as an empty list, so the loops
    // over it simply do not run.
    return nullptr;
}

// The separator goes in only once something has been written, so empty parts at the front leave no
// trace: "" and "a" give "a", while "a", "" and "b" joined by "/" give "a//b".
std::string join(const std::vector<std::string>& parts, const char* separator) {
    std::string out;
    for (const auto& p : parts) out += (out.empty() ? "" : separator) + p;
    return out;
}

// The physical slot of each (bus, device) that the slot table places: the table names a
// slot's PCI bus and the devices of that bus it takes.
std::map<std::pair<std::uint32_t, std::uint32_t>, std::uint32_t> pciSlots(const json& layout) {
    std::map<std::pair<std::uint32_t, std::uint32_t>, std::uint32_t> out;
    for (const auto& entry : array(layout, "slots")) {
        // An entry without typeBits counts as 0 and is skipped too, so the bus and devices of
        // other slot types never enter the map.
        if (!(integer(entry, "typeBits").value_or(0) & kPciSlotBit)) continue;
        std::uint32_t bus = integer(entry, "pciBus").value_or(0);
        // One slot may take several devices, and each gets its own key. emplace keeps the first
        // entry, so when two slots claim the same bus and device, the earlier one in the table
        // wins.
        for (const auto& d : array(entry, "pciDevices"))
            if (d.is_number_integer())
                out.emplace(std::make_pair(bus, d.get<std::uint32_t>()),
                            integer(entry, "slot").value_or(0));
    }
    return out;
}

// Fills one family from two lists: the functions of the library's packet, then those that the host
// found beyond what the packet can hold. Both must give the same set of labels, so a label added
// to one sample has to be added to the other.
void pciFunctions(Exposition& e, const json& pci, const json& layout, const PciBeyond* found,
                  const names::InventoryNames& named) {
    e.family("dovozir_pci_function_info",
             "A PCI function the inventory found: its address (domain, bus, device, function), "
             "identifiers, class code (base class, sub-class, programming interface), names, "
             "the physical slot it sits in when the slot table says so, whether the library's "
             "data (the PCIInfo packet, group 36) holds it and, where it does not, why. Always "
             "1.");
    auto slots = pciSlots(layout);
    for (const auto& block : array(pci, "buses")) {
        std::uint32_t bus = integer(block, "busNumber").value_or(0);
        // The packet keeps no function number: the functions of a device follow each other
        // in probe order, so a function's number is its position among its device's.
        std::map<std::uint32_t, std::uint32_t> seen;
        for (const auto& f : array(block, "functions")) {
            std::uint32_t device = integer(f, "deviceNumber").value_or(0);
            // A number given in the JSON wins over the counted one, and the count goes on from it.
            // Two entries of device 3 without a number become functions 0 and 1; if the next one
            // says 4, an unnumbered one after it becomes 5.
            std::uint32_t function = integer(f, "function").value_or(seen[device]);
            seen[device] = function + 1;
            std::string description = text(f, "description");
            // The naming database's names only, empty where it has none: a label that fell
            // back to the library's text would name the same device two ways.
            const json& names = f.contains("names") ? f["names"] : json();
            std::string vendorName = text(names, "vendor");
            std::string deviceName = text(names, "device");
            // The key has no function number, so all functions of a device get the same slot
            // label.
            auto slot = slots.find({bus, device});
            e.sample({{"bus", hexLower(bus, 2)},
                      {"device", hexLower(device, 2)},
                      {"function", std::to_string(function)},
                      {"vendor_id", hexField(f, "vendorId", 4)},
                      {"device_id", hexField(f, "deviceId", 4)},
                      {"subsystem_vendor_id", hexField(f, "subsystemVendorId", 4)},
                      {"subsystem_device_id", hexField(f, "subsystemId", 4)},
                      {"class", hexField(f, "baseClass", 2) + hexField(f, "subClass", 2) +
                                    hexField(f, "progIf", 2)},
                      {"revision", hexField(f, "revisionId", 2)},
                      {"vendor_name", vendorName},
                      {"device_name", deviceName},
                      {"description", description},
                      {"slot", slot != slots.end() ? std::to_string(slot->second) : ""},
                      {"domain", pciDomainText(0)},
                      {"in_library_data", "true"},
                      {"beyond_format_reason", ""}},
                     1);
        }
    }
    // The functions the host found beyond the format, with the same labels: the library has
    // no text for them, and the slot table places only functions of domain 0.
    if (!found) return;
    // These entries are typed values and not JSON, so their numbers are always written; only the
    // names, the subsystem and the slot can be empty.
    for (const PciFunctionBeyond& b : found->beyond) {
        const PciFunctionSeen& f = b.function;
        // Names are looked up by the full address with its domain, since the same bus, device and
        // function can occur in more than one domain.
        auto names = named.beyond.find(pciDomainAddressText(f));
        // The argument picks the member of PciNames to read, so one lambda serves both vendor and
        // device. It gives an empty label when the address has no entry or the entry lacks that
        // name.
        auto name = [&](std::optional<std::string> names::PciNames::*which) {
            return names != named.beyond.end() ? (names->second.*which).value_or("")
                                               : std::string();
        };
        // The end iterator stands both for another domain and for a device that no slot claims, so
        // the single test at the slot label covers both. Without the domain test, a function on
        // bus 1 of domain 1 could be given the slot of bus 1 in domain 0.
        auto slot = f.domain == 0 ? slots.find({f.bus, f.device}) : slots.end();
        auto sub = [&](bool vendor) {
            return f.subsystem ? hexLower(vendor ? f.subsystem->first : f.subsystem->second, 4)
                               : std::string();
        };
        e.sample(
            {{"bus", hexLower(f.bus, 2)},
             {"device", hexLower(f.device, 2)},
             {"function", std::to_string(f.function)},
             {"vendor_id", hexLower(f.vendorId, 4)},
             {"device_id", hexLower(f.deviceId, 4)},
             {"subsystem_vendor_id", sub(true)},
             {"subsystem_device_id", sub(false)},
             {"class", hexLower(f.baseClass, 2) + hexLower(f.subClass, 2) + hexLower(f.progIf, 2)},
             {"revision", hexLower(f.revisionId, 2)},
             {"vendor_name", name(&names::PciNames::vendor)},
             {"device_name", name(&names::PciNames::device)},
             {"description", ""},
             {"slot", slot != slots.end() ? std::to_string(slot->second) : ""},
             {"domain", pciDomainText(f.domain)},
             {"in_library_data", "false"},
             {"beyond_format_reason", b.reason}},
            1);
    }
}

void pciBeyondCount(Exposition& e, const PciBeyond* found) {
    e.family("dovozir_pci_functions_beyond_format",
             "PCI functions the host found that the library's data (the PCIInfo packet, group "
             "36) cannot hold: past 15 functions a bus, on buses above 4, or outside domain 0. "
             "Each is a dovozir_pci_function_info series with in_library_data=\"false\". "
             "Absent when the host could not look.");
    // A host that looked and found nothing writes 0; one that could not look writes no sample, so
    // the 0 can be relied on to mean "none".
    if (found && found->looked) e.sample(static_cast<double>(found->beyond.size()));
}

// The overview is taken by value because the firmware's view is joined into it here; the caller's
// own object is not changed.
void physicalSlots(Exposition& e, SlotOverview overview, const FirmwareSlots* firmware) {
    e.family("dovozir_physical_slot_info",
             "A physical slot of the machine: its number, bus types, data bus width, usage "
             "(unknown, empty, occupied: unknown wherever the firmware's usage contradicts the "
             "library's reading, which library_usage gives) and what the inventory found in "
             "it, beside the firmware's designation, type, width, usage and address of the same "
             "slot, whether the two views agree and, where they do not, why. Always 1.");
    // Must come before the loop, which reads the firmware view, the agreement and the note from
    // each slot. With no firmware data the loop still runs over the slots of the overview.
    if (firmware) joinFirmwareSlots(overview, *firmware);
    for (const auto& v : overview.slots) {
        // Null when this slot has no firmware view, which leaves each firmware label empty.
        const FirmwareSlotView* fw = v.firmware ? &*v.firmware : nullptr;
        std::vector<std::string> holds;
        // Each item is its bus and ID, followed by its description if it has one; the items are
        // later joined with "; " into one label.
        for (const auto& c : v.contents)
            holds.push_back(c.bus + " " + c.id +
                            (c.description.empty() ? "" : " " + c.description));
        // A width code up to 0xFF is given its SMBIOS name; a larger one does not fit the byte
        // that the name lookup takes and is written as a number, so 300 gives "width 300". The
        // usage label holds the verdict, while library_usage keeps the library's own reading
        // beside it.
        e.sample({{"slot", std::to_string(v.slot)},
                  {"type", join(v.types, "/")},
                  {"width", v.widthCode && *v.widthCode <= 0xFF
                                ? smbios::dataBusWidthName(static_cast<std::uint8_t>(*v.widthCode))
                            : v.widthCode ? "width " + std::to_string(*v.widthCode)
                                          : ""},
                  {"width_code", v.widthCode ? std::to_string(*v.widthCode) : ""},
                  {"usage", v.verdict ? slotUsageName(*v.verdict) : ""},
                  {"library_usage", v.usage ? slotUsageName(*v.usage) : ""},
                  {"description", v.description},
                  {"holds", join(holds, "; ")},
                  {"source", overview.slotSource},
                  {"designation", fw ? fw->firmware.designation : ""},
                  {"firmware_type", fw ? smbios::slotTypeName(fw->firmware.type) : ""},
                  {"firmware_usage", fw ? smbios::currentUsageName(fw->firmware.currentUsage) : ""},
                  {"firmware_address", fw ? fw->address : ""},
                  {"firmware_width", fw ? smbios::dataBusWidthName(fw->firmware.width) : ""},
                  // "true", "false", or empty where there is no firmware view or no row of the
                  // library's to compare with it.
                  {"views_agree", fw && v.usage ? (fw->agree ? "true" : "false") : ""},
                  {"note", fw ? fw->note : ""}},
                 1);
    }
}

void eisaSlots(Exposition& e, const json& eisa) {
    e.family("dovozir_eisa_slot_info",
             "An EISA slot with a configuration record: slot number, product identifier, "
             "description and manufacturer. Always 1.");
    for (const auto& s : array(eisa, "slots")) {
        // The naming database's manufacturer where it has one, else the library's text.
        std::string manufacturer = text(s, "manufacturerName");
        if (manufacturer.empty()) manufacturer = text(s, "manufacturer");
        e.sample({{"slot", std::to_string(integer(s, "slot").value_or(0))},
                  {"id", text(s, "productId")},
                  {"name", text(s, "description")},
                  {"manufacturer", manufacturer},
                  {"type", text(s, "slotTypeName")}},
                 1);
    }
}

void optionSelectAdapters(Exposition& e, const json& adapter) {
    e.family("dovozir_option_select_adapter_info",
             "An adapter of the option-select bus (slot numbered from 1, or the system board): "
             "its adapter ID and name. Always 1.");
    for (const auto& s : array(adapter, "slots")) {
        // The object test must come first, as value() throws when called on anything but an
        // object. An entry without an "empty" key is taken as filled.
        if (!s.is_object() || s.value("empty", false)) continue;
        // The JSON counts slots from 0 and the label from 1, so slot 0 appears as "1".
        e.sample({{"slot", std::to_string(integer(s, "slot").value_or(0) + 1)},
                  {"id", text(s, "adapterIdHex")},
                  {"name", text(s, "name")}},
                 1);
    }
    // The system board is not part of the slots array, so it gets its own sample, with words in
    // place of a slot number.
    if (adapter.is_object() && adapter.contains("systemBoard") &&
        adapter["systemBoard"].is_object()) {
        const json& board = adapter["systemBoard"];
        e.sample({{"slot", "system board"},
                  {"id", text(board, "adapterIdHex")},
                  {"name", text(board, "name")}},
                 1);
    }
}

void pciSource(Exposition& e, const RunRecord& run) {
    e.family("dovozir_pci_source_info",
             "Where the PCI data of the last run came from: kind is config-space, machine-file, "
             "pci-dump, cfgmgr or cfgmgr-recorded (the hardware-access provider's source), none, "
             "or device (no provider: the driver itself, or nothing); emulated is true for the "
             "configuration manager's emulated headers, which lack the base address registers "
             "and other fields. Always 1; absent when the library gave no packets.");
    // Without packets there is no PCI data whose origin could be told, so not even the kind
    // "device" is written.
    if (run.packets.empty()) return;
    // Going through the JSON form keeps the kind and the emulated flag the same here as in
    // pciSourceToJson's other output.
    json source = pciSourceToJson(run.pciSource);
    e.sample({{"kind", source["kind"].get<std::string>()},
              {"emulated", source["emulated"].get<bool>() ? "true" : "false"}},
             1);
}

// The link gauges of each function whose PCI Express link was read, labelled with the
// address labels of dovozir_pci_function_info so that they join to it. A value that was not
// read has no sample; a function without the capability has none at all.
void pciLinks(Exposition& e, const LinkHealth* links) {
    // One row per gauge: its name, its help text and how to take its value from a link. The
    // lambdas capture nothing, so they convert to the plain function pointer.
    struct Gauge {
        const char* name;
        const char* help;
        std::optional<double> (*value)(const LinkView&);
    };
    static const Gauge kGauges[] = {
        {"dovozir_pci_current_link_transfers_per_second",
         "The speed a PCI Express function's link trained to (Link Status), in transfers per "
         "second.",
         [](const LinkView& v) {
             // Two things can leave this without a value: the speed was not read, or
             // speedTransfersPerSecond has no rate for the code that was.
             return v.reading.currentSpeed ? speedTransfersPerSecond(*v.reading.currentSpeed)
                                           : std::nullopt;
         }},
        {"dovozir_pci_max_link_transfers_per_second",
         "The highest speed a PCI Express function's link can run at (Link Capabilities), in "
         "transfers per second.",
         [](const LinkView& v) {
             return v.reading.maxSpeed ? speedTransfersPerSecond(*v.reading.maxSpeed)
                                       : std::nullopt;
         }},
        {"dovozir_pci_current_link_width",
         "The lanes a PCI Express function's link trained to (Link Status); 0 for no link.",
         [](const LinkView& v) -> std::optional<double> {
             // The test is for presence, not for zero: a width that was read as 0 is still written
             // and means that there is no link.
             if (!v.reading.currentWidth) return std::nullopt;
             return *v.reading.currentWidth;
         }},
        {"dovozir_pci_max_link_width",
         "The most lanes a PCI Express function's link can use (Link Capabilities).",
         [](const LinkView& v) -> std::optional<double> {
             if (!v.reading.maxWidth) return std::nullopt;
             return *v.reading.maxWidth;
         }},
    };
    auto address = [](const LinkView& v) -> Labels {
        // The link readings are of domain 0, the one the library sees.
        return {{"bus", hexLower(v.address.bus, 2)},
                {"device", hexLower(v.address.device, 2)},
                {"function", std::to_string(v.address.function)},
                {"domain", pciDomainText(0)}};
    };
    // The gauges form the outer loop because the Prometheus text format wants all samples of a
    // metric in one group; looping over the links first would mix the families.
    for (const Gauge& g : kGauges) {
        e.family(g.name, g.help);
        // Goes on to the next gauge and does not return, so that each family is still declared
        // when there are no link readings.
        if (!links) continue;
        for (const LinkView& v : links->links)
            if (v.state == PcieCapabilityState::Read)
                if (auto value = g.value(v)) e.sample(address(v), *value);
    }
    e.family("dovozir_pci_link_downgraded",
             "1 when a PCI Express link runs below what both of its ends can do (the function and "
             "the port above it): kind width or speed; 0 when it does not; no sample where the "
             "ends' readings allow no verdict.");
    if (!links) return;
    // There is no test of the state here, unlike above: the verdicts are optional themselves, and
    // an empty one is skipped.
    for (const LinkView& v : links->links) {
        for (const auto& [kind, below] :
             {std::pair{"width", v.widthBelowBothEnds}, std::pair{"speed", v.speedBelowBothEnds}}) {
            // Tests whether there is a verdict, not what it says. A link whose width verdict is
            // false and whose speed has none gives one sample, kind "width" with value 0.
            if (!below) continue;
            Labels labels = address(v);
            labels.emplace_back("kind", kind);
            e.sample(labels, *below ? 1 : 0);
        }
    }
}

void dmiRows(Exposition& e, const BagSummary* bag) {
    e.family("dovozir_dmi_group_rows", "Rows of each DMI group in the bag file after the run.");
    if (!bag || !bag->read) return;
    for (const auto& [group, rows] : bag->rowsPerGroup) {
        // A group without a known title is still counted, with an empty title label, so no rows go
        // missing from the metric.
        const DmiGroupInfo* known = findDmiGroupInfo(group);
        e.sample({{"group", std::to_string(group)}, {"title", known ? known->title : ""}},
                 static_cast<double>(rows));
    }
}

// Whether the bag the run read back is sound: read, and nothing found wrong in it. A run that
// never came to read the bag, or left none, leaves the family empty.
void bagSound(Exposition& e, const BagSummary* bag) {
    e.family("dovozir_bag_sound",
             "1 when the bag file read back after the run is sound, 0 when it could not be "
             "read or is damaged (dovozir-host bag check says how).");
    if (!bag || !bag->exists) return;
    // Reached only when the file exists: one that could not be read gives 0, and so does one that
    // was read with problems. A missing file gives no sample at all.
    e.sample(bag->read && bag->problems.empty() ? 1 : 0);
}

}  // namespace

std::string prometheusMetrics(const RunRecord& run, const BagSummary* bag,
                              const FirmwareSlots* firmware, const RunOutcome& outcome,
                              const LinkHealth* links) {
    // Static so that the reference taken below stays valid when there is no bag; the packets are
    // then decoded against no rows.
    static const BagContents kNoRows;
    const BagContents& rows = bag ? bag->contents : kNoRows;
    json pci = decoded(run, kPciPacketId, rows);
    // The names must be added before pciFunctions runs, as it takes its name labels from this
    // JSON. A packet that was not decoded is null and has nowhere to put them.
    if (!pci.is_null()) names::addPciNames(pci, run.names);
    json adapter = decoded(run, kAdapterPacketId, rows);
    json eisa = decoded(run, kEisaPacketId, rows);
    if (!eisa.is_null()) names::addEisaNames(eisa, run.names);
    json layout = decoded(run, kLayoutPacketId, rows);

    Exposition e;
    e.family("dovozir_inventory_success",
             "1 when the last inventory run did all that was asked of it, 0 when it failed.");
    e.sample(outcome.success ? 1 : 0);
    e.family("dovozir_inventory_duration_seconds", "How long the last inventory run took.");
    e.sample(outcome.durationSeconds);
    e.family("dovozir_inventory_last_run_timestamp_seconds",
             "When the last inventory run ended, in seconds since 1970-01-01 UTC.");
    e.sample(outcome.timestampSeconds);
    // A failed run writes no series of the hardware: what it could read of the machine is
    // not the machine (a group whose rows were lost has no descriptions), and labels taken
    // from it would start new series at every failure and end them at the next good run.
    // Only the run's own metrics and the bag's soundness, which say what went wrong.
    if (!outcome.success) {
        bagSound(e, bag);
        return e.text();
    }

    // A null pointer tells the functions below that the host made no list of its own; they then
    // write only the library's functions and no count.
    const PciBeyond* found = run.pciFunctions ? &*run.pciFunctions : nullptr;
    pciFunctions(e, pci, layout, found, run.names);
    pciBeyondCount(e, found);
    pciSource(e, run);
    pciLinks(e, links);
    physicalSlots(e, buildSlotOverview(run.packets, rows), firmware);
    eisaSlots(e, eisa);
    optionSelectAdapters(e, adapter);
    dmiRows(e, bag);
    bagSound(e, bag);
    return e.text();
}

}  // namespace host
