/*
 * Gives names to the PCI functions and EISA slots of an inventory. nameInventory works in two
 * passes: it first gathers the IDs that occur, asking the configuration source for function
 * numbers and subsystems on the way, then reads a database for those IDs alone and looks each one
 * up. The result is keyed by the packet's row number, and the add and print functions use that key
 * to join names to the decoded JSON, so rows must be the same in both. A missing database is no
 * error: it leaves a note and an empty database path, and the printing functions then write
 * nothing.
 */
#include "host/names/InventoryNames.h"

#include <cstdio>
#include <fstream>
#include <set>

#include "host/system/HostSystem.h"

namespace names {

namespace {

using nlohmann::json;

// The first three are byte offsets into a function's configuration space; the last is not an
// offset but the capability ID that subsystemIds looks for.
constexpr std::size_t kHeaderType = 0x0E;
constexpr std::size_t kStatus = 0x06;
constexpr std::size_t kCapabilityPointer = 0x34;
constexpr std::uint8_t kSubsystemCapability = 0x0D;

// Configuration space is little-endian: bytes 86 80 give 0x8086. There is no bounds check, so the
// caller must know that at + 1 lies within the bytes.
std::uint16_t word(const std::vector<std::uint8_t>& b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}

// Reads the first database file that yields something, keeping the entries `only` selects.
template <typename Database, typename Selection>
std::string load(const std::string& named, const std::vector<std::string>& places, const char* what,
                 const char* file, Database& db, const Selection& only,
                 std::vector<std::string>& notes) {
    // A file the user named is the only candidate: when it fails, the system's places are not
    // tried in its stead, and the note says that this file cannot be read.
    std::vector<std::string> candidates = named.empty() ? places : std::vector<std::string>{named};
    for (const std::string& path : candidates) {
        std::ifstream in(path, std::ios::binary);
        if (!in) continue;
        // A file that opens but yields nothing is passed over like a missing one. The path
        // returned doubles as the sign of success.
        if (db.read(in, &only)) return path;
    }
    std::string note = std::string("no ") + what + " database (" + file + ")";
    if (!named.empty()) {
        note = std::string("the ") + what + " database " + named + " cannot be read";
    } else if (!places.empty()) {
        note += " in";
        // Joins the places as a sentence would: two give \"A or B\", three give \"A, B or C\".
        for (std::size_t i = 0; i < places.size(); ++i)
            note += (i ? (i + 1 == places.size() ? " or " : ", ") : " ") + places[i];
    } else {
        note += " on this system";
    }
    // `what` is both the word shown and the key that picks the option to suggest, so a caller has
    // to pass exactly \"PCI\" to have --pci-ids named.
    notes.push_back(note + ": " + what + " names are left out (" +
                    (std::string(what) == "PCI" ? "--pci-ids" : "--pnp-ids") + " FILE names one)");
    // Callers test this empty path before they look anything up.
    return {};
}

// An absent name becomes an explicit null, so that readers of the document find the key in either
// case.
json text(const std::optional<std::string>& s) {
    return s ? json(*s) : json(nullptr);
}

// lspci shows no subsystem whose vendor is 0 or all ones.
std::optional<std::pair<std::uint16_t, std::uint16_t>> shownSubsystem(
    std::optional<std::pair<std::uint16_t, std::uint16_t>> ids) {
    // Only the vendor decides: a subsystem ID of 0 under a real vendor is kept.
    if (ids && (ids->first == 0 || ids->first == 0xFFFF)) ids.reset();
    return ids;
}

// Keeps the low 16 bits, so the result is four digits and fits the buffer whatever is passed in.
std::string hex4(unsigned v) {
    char t[8];
    std::snprintf(t, sizeof t, "%04x", v & 0xFFFF);
    return t;
}

}  // namespace

DatabaseFiles systemDatabaseFiles() {
    DatabaseFiles f;
#if defined(_WIN32)
    // Windows has no naming databases of its own: the archive ships them beside the host.
    const std::string dir = host::programDirectory();
    f.pciPlaces = {dir + "\\pci.ids"};
    f.pnpPlaces = {dir + "\\pnp.ids"};
#else
    // Tried in this order; the first that yields entries wins.
    f.pciPlaces = {"/usr/share/misc/pci.ids", "/usr/share/hwdata/pci.ids"};
    f.pnpPlaces = {"/usr/share/hwdata/pnp.ids", "/usr/share/misc/pnp.ids"};
#endif
    return f;
}

// Where the subsystem IDs lie depends on the header layout, so the header type is read first. Its
// top bit only marks a device with several functions and is masked off: 0x81 is a bridge, type 1.
// Bytes too short for the layout give no IDs, not an error.
std::optional<std::pair<std::uint16_t, std::uint16_t>> subsystemIds(
    const std::vector<std::uint8_t>& c) {
    if (c.size() <= kHeaderType) return std::nullopt;
    std::optional<std::pair<std::uint16_t, std::uint16_t>> ids;
    switch (c[kHeaderType] & 0x7F) {
        case 0:
            // The second word ends at byte 0x2F, hence the 0x30 bytes required.
            if (c.size() >= 0x30) ids.emplace(word(c, 0x2C), word(c, 0x2E));
            break;
        case 2:
            // This layout keeps the IDs beyond the first 64 bytes, so a dump of just those 64
            // names no subsystem.
            if (c.size() >= 0x44) ids.emplace(word(c, 0x40), word(c, 0x42));
            break;
        case 1: {
            // A bridge names its subsystem in a capability.
            if (c.size() <= kCapabilityPointer || !(word(c, kStatus) & 0x10)) break;
            // The low two bits of a capability pointer are reserved and must be masked, here and
            // at each step of the list.
            std::size_t at = c[kCapabilityPointer] & 0xFC;
            // A pointer below 0x40, in practice 0, ends the list. The limit of 48 is the number of
            // four-byte places between 0x40 and 0x100, (256 - 64) / 4, so a list that points back
            // into itself still ends. The IDs sit in bytes 4 to 7 of the capability, hence at + 8.
            for (int hops = 0; hops < 48 && at >= 0x40 && at + 8 <= c.size(); ++hops) {
                if (c[at] == kSubsystemCapability) {
                    ids.emplace(word(c, at + 4), word(c, at + 6));
                    // Leaves only the loop; the break after it leaves the switch.
                    break;
                }
                at = c[at + 1] & 0xFC;
            }
            break;
        }
        default:
            break;
    }
    return shownSubsystem(ids);
}

// Four bytes are enough for the vendor and device IDs; a header cut short after them still gives
// an answer, only without a subsystem.
std::optional<FunctionAnswer> answerFromConfiguration(const std::vector<std::uint8_t>& config) {
    if (config.size() < 4) return std::nullopt;
    return FunctionAnswer{word(config, 0), word(config, 2), subsystemIds(config)};
}

// `pci` and `eisa` may be null, and `config` may be empty; the parts that depend on them are then
// skipped. `beyond` holds functions to name by address, since they have no packet row, and they
// alone are reason enough to read the PCI database.
InventoryNames nameInventory(const DatabaseFiles& files, const json* pci, const json* eisa,
                             const ConfigSource& config,
                             const std::vector<FunctionToName>& beyond) {
    InventoryNames out;
    const bool packetFunctions = pci && pci->contains("buses");
    if (packetFunctions || !beyond.empty()) {
        // The functions and the IDs of each first, so that the database is read for them.
        struct Function {
            // What the second pass needs for its lookups, kept from the first; the row leads back
            // to the entry in out.pci.
            std::uint32_t row;
            std::uint16_t vendorId, deviceId;
            std::uint8_t base, sub, progIf;
        };
        std::vector<Function> functions;
        PciIdSelection selection;
        for (const FunctionToName& f : beyond)
            selection.addFunction(f.vendorId, f.deviceId, f.baseClass, f.subClass, f.progIf,
                                  shownSubsystem(f.subsystem));
        // Stands in when there is no packet but `beyond` has entries. Being a const json like the
        // packet's array, it lets the conditional yield a reference, so the buses are not copied.
        static const json kNoBuses = json::array();
        for (const json& bus : packetFunctions ? (*pci)["buses"] : kNoBuses) {
            const std::uint32_t busNumber = bus.value("busNumber", 0u);
            // The gatherer records the functions of a device in function order, those that
            // answer; asking the same functions pairs each record with its function number.
            std::map<std::uint32_t, std::vector<std::pair<std::uint8_t, FunctionAnswer>>> present;
            // Counts the records met so far for each device of this bus; it starts afresh with the
            // next bus, as `present` does.
            std::map<std::uint32_t, std::size_t> seen;
            for (const json& f : bus["functions"]) {
                const std::uint32_t device = f.value("deviceNumber", 0u);
                PciFunctionNames n;
                // A bus has 32 device numbers; a record beyond them, or a run without a
                // configuration source, keeps its function number and subsystem unset.
                if (config && device < 32) {
                    if (!present.count(device)) {
                        // The entry is made before the eight questions, so a device that answers
                        // none of them is not asked again for its next record.
                        auto& list = present[device];
                        for (std::uint8_t fn = 0; fn < 8; ++fn)
                            if (std::optional<FunctionAnswer> a = config(busNumber, device, fn))
                                list.emplace_back(fn, *a);
                    }
                    // The record's position among those of its device. If functions 0 and 2
                    // answer, the list holds 0 and 2, and the second record, k = 1, is function 2.
                    std::size_t k = seen[device]++;
                    const auto& list = present[device];
                    if (k < list.size() && list[k].second.vendorId == f.value("vendorId", 0u) &&
                        list[k].second.deviceId == f.value("deviceId", 0u)) {
                        // Reached only when the IDs agree too. A record that does not match its
                        // place in the list is left without a function number instead of being
                        // given a wrong one.
                        n.function = list[k].first;
                        n.subsystem = shownSubsystem(list[k].second.subsystem);
                    }
                }
                const Function ids{f.value("row", 0u),
                                   static_cast<std::uint16_t>(f.value("vendorId", 0u)),
                                   static_cast<std::uint16_t>(f.value("deviceId", 0u)),
                                   static_cast<std::uint8_t>(f.value("baseClass", 0u)),
                                   static_cast<std::uint8_t>(f.value("subClass", 0u)),
                                   static_cast<std::uint8_t>(f.value("progIf", 0u))};
                // The subsystem belongs to the selection, which is why the configuration source
                // has to be asked before the database is read.
                selection.addFunction(ids.vendorId, ids.deviceId, ids.base, ids.sub, ids.progIf,
                                      n.subsystem);
                functions.push_back(ids);
                // Entered even if no database turns up later, so function numbers and subsystems
                // do not depend on one.
                out.pci[ids.row] = std::move(n);
            }
        }
        PciIdDatabase db;
        out.pciDatabase =
            load(files.pciIds, files.pciPlaces, "PCI", "pci.ids", db, selection, out.notes);
        if (!out.pciDatabase.empty()) {
            for (const Function& f : functions) {
                // The entry made in the first pass, with its subsystem already filtered; only the
                // names are added here.
                PciFunctionNames& n = out.pci[f.row];
                n.names = db.lookUp(f.vendorId, f.deviceId, f.base, f.sub, f.progIf, n.subsystem);
            }
            // In address order as a rule: each such one goes in at the end of the map; of
            // two at one address the last counts, as before.
            for (const FunctionToName& f : beyond)
                out.beyond.insert_or_assign(
                    out.beyond.end(), f.address,
                    db.lookUp(f.vendorId, f.deviceId, f.baseClass, f.subClass, f.progIf,
                              shownSubsystem(f.subsystem)));
        }
    }
    if (eisa && eisa->contains("slots")) {
        std::set<std::string> codes;
        // The set merges slots with the same maker, and slots without a code contribute an empty
        // string.
        for (const json& s : (*eisa)["slots"])
            codes.insert(s.value("manufacturerCode", std::string()));
        PnpIdDatabase db;
        out.pnpDatabase =
            load(files.pnpIds, files.pnpPlaces, "PNP", "pnp.ids", db, codes, out.notes);
        if (!out.pnpDatabase.empty())
            for (const json& s : (*eisa)["slots"])
                if (auto name = db.manufacturer(s.value("manufacturerCode", std::string())))
                    out.eisa[s.value("row", 0u)] = *name;
    }
    return out;
}

// Changes the decoded packet in place. A function without an entry in `names` still gets the
// subsystem and name keys, with null values.
void addPciNames(json& decoded, const InventoryNames& names) {
    if (!decoded.contains("buses")) return;
    for (json& bus : decoded["buses"])
        for (json& f : bus["functions"]) {
            auto it = names.pci.find(f.value("row", 0u));
            PciFunctionNames none;
            const PciFunctionNames& n = it == names.pci.end() ? none : it->second;
            // The device's answer is the function number; without one the decoder's reckoning
            // (from the order of the records) stays.
            if (n.function)
                f["function"] = *n.function;
            else if (!f.contains("function"))
                f["function"] = nullptr;
            f["subsystemVendorId"] = n.subsystem ? json(n.subsystem->first) : json(nullptr);
            f["subsystemId"] = n.subsystem ? json(n.subsystem->second) : json(nullptr);
            f["names"] = {{"vendor", text(n.names.vendor)},
                          {"device", text(n.names.device)},
                          {"subsystemVendor", text(n.names.subsystemVendor)},
                          {"subsystemDevice", text(n.names.subsystemDevice)},
                          {"class", text(n.names.baseClass)},
                          {"subClass", text(n.names.subClass)},
                          {"progIf", text(n.names.progIf)}};
        }
}

// A slot whose maker was not found gets null, as does each slot when no database was read.
void addEisaNames(json& decoded, const InventoryNames& names) {
    if (!decoded.contains("slots")) return;
    for (json& s : decoded["slots"]) {
        auto it = names.eisa.find(s.value("row", 0u));
        s["manufacturerName"] = it == names.eisa.end() ? json(nullptr) : json(it->second);
    }
}

void printPciNames(const json& decoded, const InventoryNames& names, std::ostream& out) {
    if (names.pciDatabase.empty() || !decoded.contains("buses")) return;
    out << "  names (" << names.pciDatabase << "):\n";
    for (const json& bus : decoded["buses"])
        for (const json& f : bus["functions"]) {
            auto it = names.pci.find(f.value("row", 0u));
            if (it == names.pci.end()) continue;
            const PciFunctionNames& n = it->second;
            const PciNames& p = n.names;
            char address[16];
            // The masks hold both numbers to two digits, so bus 0, device 31 gives \"00:1f.\" and
            // the text cannot outgrow the buffer.
            std::snprintf(address, sizeof address, "%02x:%02x.", bus.value("busNumber", 0u) & 0xFF,
                          f.value("deviceNumber", 0u) & 0xFF);
            std::string line = std::string("    ") + address +
                               (n.function ? std::to_string(*n.function) : std::string("?")) + " ";
            unsigned base = f.value("baseClass", 0u), sub = f.value("subClass", 0u);
            // Takes the most specific name there is, and otherwise the two class bytes as one
            // number: base 2 with sub 0 reads \"Class 0200\".
            line += p.subClass    ? *p.subClass
                    : p.baseClass ? *p.baseClass
                                  : "Class " + hex4(base << 8 | sub);
            line += ": " + (p.vendor ? *p.vendor : "Vendor " + hex4(f.value("vendorId", 0u)));
            line += " " + (p.device ? *p.device : "Device " + hex4(f.value("deviceId", 0u)));
            if (p.progIf) line += " (" + *p.progIf + ")";
            out << line << '\n';
            // Vendor and device fall back to their numbers separately, so a known vendor is named
            // even where its subsystem is not.
            if (n.subsystem)
                out << "            subsystem: "
                    << (p.subsystemVendor ? *p.subsystemVendor
                                          : "Vendor " + hex4(n.subsystem->first))
                    << " "
                    << (p.subsystemDevice ? *p.subsystemDevice
                                          : "Device " + hex4(n.subsystem->second))
                    << '\n';
        }
}

void printEisaNames(const json& decoded, const InventoryNames& names, std::ostream& out) {
    if (names.pnpDatabase.empty() || !decoded.contains("slots")) return;
    out << "  manufacturers (" << names.pnpDatabase << "):\n";
    for (const json& s : decoded["slots"]) {
        // The join is by row; the slot number is only printed.
        auto it = names.eisa.find(s.value("row", 0u));
        out << "    slot " << s.value("slot", 0) << "  " << s.value("productId", std::string())
            << "  " << (it == names.eisa.end() ? std::string("(not in the database)") : it->second)
            << '\n';
    }
}

}  // namespace names
