#include "formats/machine/HardwareAccess.h"

#include <array>
#include <string_view>

#include "base/ByteOrder.h"

namespace machine {

namespace {

struct HeaderField {
    const char* name;
    std::size_t offset;
    unsigned bits;
};

// The header fields a function may give instead of its configuration bytes.
const HeaderField kHeaderFields[] = {
    {"vendorId", pciconfig::kVendorId, 16},
    {"deviceId", pciconfig::kDeviceId, 16},
    {"command", pciconfig::kCommand, 16},
    {"status", pciconfig::kStatus, 16},
    {"revisionId", pciconfig::kRevisionId, 8},
    {"progIf", pciconfig::kProgIf, 8},
    {"subClass", pciconfig::kSubClass, 8},
    {"baseClass", pciconfig::kBaseClass, 8},
    {"cacheLineSize", pciconfig::kCacheLineSize, 8},
    {"latencyTimer", pciconfig::kLatencyTimer, 8},
    {"headerType", pciconfig::kHeaderType, 8},
    {"bist", pciconfig::kBist, 8},
    {"romBase", pciconfig::kRomBase, 32},
    {"interruptLine", pciconfig::kInterruptLine, 8},
    {"interruptPin", pciconfig::kInterruptPin, 8},
    {"minGrant", pciconfig::kMinGrant, 8},
    {"maxLatency", pciconfig::kMaxLatency, 8},
    // The bus numbers of a bridge's (type 1) header.
    {"primaryBus", pciconfig::kPrimaryBus, 8},
    {"secondaryBus", pciconfig::kSecondaryBus, 8},
    {"subordinateBus", pciconfig::kSubordinateBus, 8},
};

// The names a function object may give: its address, its configuration bytes, and the
// header fields of kHeaderFields from kFirstHeaderField on, in that order.
constexpr std::size_t kBus = 0, kDevice = 1, kFunction = 2, kConfig = 3, kFirstHeaderField = 4;
constexpr std::size_t kFunctionNames = kFirstHeaderField + std::size(kHeaderFields);

std::size_t functionNameIndex(std::string_view name) {
    // The names as views, measured once rather than at every comparison.
    static const auto kNames = [] {
        std::array<std::string_view, kFunctionNames> names{"bus", "device", "function", "config"};
        for (std::size_t i = 0; i < std::size(kHeaderFields); ++i)
            names[kFirstHeaderField + i] = kHeaderFields[i].name;
        return names;
    }();
    for (std::size_t i = 0; i < kFunctionNames; ++i)
        if (name == kNames[i]) return i;
    return kFunctionNames;
}

void putField(Bytes& config, const HeaderField& f, std::uint64_t v) {
    if (f.bits == 8)
        le::put8(config.data(), f.offset, static_cast<std::uint8_t>(v));
    else if (f.bits == 16)
        le::put16(config.data(), f.offset, static_cast<std::uint16_t>(v));
    else
        le::put32(config.data(), f.offset, static_cast<std::uint32_t>(v));
}

// A function object read in one pass over its members and without building a key, for the
// plain form that large files are made of: only known names, none twice, none written with
// an escape, every number one plainNumber reads. False for anything else, and then the
// careful reading (pciAddress, pciHeader and the rest) gives the same answer or names what
// is wrong: this pass refuses nothing itself, so every message stays that reading's.
bool plainFunction(const Json& value, PciAddress& address, Bytes& config) {
    if (!value.is_object()) return false;
    std::optional<Json> given[kFunctionNames];
    for (auto it = value.begin(), end = value.end(); it != end; ++it) {
        const std::size_t i = functionNameIndex(it.rawName());
        if (i == kFunctionNames || given[i]) return false;
        given[i] = *it;
    }
    std::uint64_t bus = 0, device = 0, function = 0;
    if (!given[kBus] || !given[kDevice] || !given[kFunction] ||
        !plainNumber(*given[kBus], 8, bus) || !plainNumber(*given[kDevice], 5, device) ||
        !plainNumber(*given[kFunction], 3, function))
        return false;
    if (given[kConfig]) {
        for (std::size_t i = kFirstHeaderField; i < kFunctionNames; ++i)
            if (given[i]) return false;
        if (!given[kConfig]->is_string()) return false;
        const std::string_view digits = given[kConfig]->rawText();
        if (digits.find('\\') != std::string_view::npos) return false;
        if (!plainHexBytes(digits, config)) return false;
        if (config.size() < kPciConfigMin || config.size() > kPciConfigMax) return false;
    } else {
        config.assign(pciconfig::kHeaderBytesUsed, 0);
        for (std::size_t i = 0; i < std::size(kHeaderFields); ++i) {
            const std::optional<Json>& v = given[kFirstHeaderField + i];
            if (!v) continue;
            std::uint64_t field = 0;
            if (!plainNumber(*v, kHeaderFields[i].bits, field)) return false;
            putField(config, kHeaderFields[i], field);
        }
    }
    address.bus = static_cast<std::uint32_t>(bus);
    address.device = static_cast<std::uint8_t>(device);
    address.function = static_cast<std::uint8_t>(function);
    return true;
}

PciAddress pciAddress(const Json& value, const std::string& key) {
    object(value, key);
    for (const char* name : {"bus", "device", "function"})
        if (!member(value, name))
            throw MachineFileError(key, "needs \"bus\", \"device\" and \"function\"");
    PciAddress a;
    a.bus = static_cast<std::uint32_t>(numberField(value, "bus", 8, key));
    a.device = static_cast<std::uint8_t>(numberField(value, "device", 5, key));
    a.function = static_cast<std::uint8_t>(numberField(value, "function", 3, key));
    return a;
}

Bytes pciHeader(const Json& value, const std::string& key) {
    onlyKeys(value, {"bus",        "device",        "function",      "vendorId",   "deviceId",
                     "command",    "status",        "revisionId",    "progIf",     "subClass",
                     "baseClass",  "cacheLineSize", "latencyTimer",  "headerType", "bist",
                     "romBase",    "interruptLine", "interruptPin",  "minGrant",   "maxLatency",
                     "primaryBus", "secondaryBus",  "subordinateBus"},
             key);
    Bytes config(pciconfig::kHeaderBytesUsed, 0);
    for (const HeaderField& f : kHeaderFields)
        putField(config, f, numberField(value, f.name, f.bits, key));
    return config;
}

// One entry of `functions`, every check made in turn, each naming its key when it fails.
void readFunction(const Json& function, const std::string& k, PciAddress& a, Bytes& config) {
    a = pciAddress(function, k);
    if (const std::optional<Json> hex = member(function, "config")) {
        onlyKeys(function, {"bus", "device", "function", "config"}, k);
        config = hexBytes(*hex, childKey(k, "config"));
        if (config.size() < kPciConfigMin || config.size() > kPciConfigMax)
            throw MachineFileError(childKey(k, "config"),
                                   "3 to 256 bytes, found " + std::to_string(config.size()));
    } else {
        config = pciHeader(function, k);
    }
}

PciSpace parsePci(const Json& value, const std::string& key) {
    object(value, key);
    onlyKeys(value, {"buses", "functions", "failing"}, key);
    PciSpace pci;
    std::set<std::uint32_t> listedBuses;
    if (const std::optional<Json> list = member(value, "functions")) {
        const std::string lk = childKey(key, "functions");
        array(*list, lk);
        std::size_t i = 0;
        for (const Json function : *list) {
            PciAddress a;
            Bytes config;
            if (!plainFunction(function, a, config))
                readFunction(function, childKey(lk, i), a, config);
            ++i;
            // Files list their functions in order, mostly: the hint makes each such one a
            // step at the end of the map.
            listedBuses.insert(listedBuses.end(), a.bus);
            pci.functions.emplace_hint(pci.functions.end(), a,
                                       std::move(config));  // the first entry counts
        }
    }
    if (const std::optional<Json> list = member(value, "buses")) {
        const std::string lk = childKey(key, "buses");
        array(*list, lk);
        std::size_t i = 0;
        for (const Json bus : *list)
            pci.buses.insert(static_cast<std::uint32_t>(number(bus, 8, childKey(lk, i++))));
    } else {
        pci.buses = listedBuses;
    }
    if (const std::optional<Json> list = member(value, "failing")) {
        const std::string lk = childKey(key, "failing");
        array(*list, lk);
        std::size_t i = 0;
        for (const Json failing : *list) {
            const std::string k = childKey(lk, i++);
            onlyKeys(failing, {"bus", "device", "function"}, k);
            pci.failing.insert(pciAddress(failing, k));
        }
    }
    return pci;
}

std::map<unsigned, EisaSlot> parseEisa(const Json& value, const std::string& key) {
    object(value, key);
    onlyKeys(value, {"slots"}, key);
    std::map<unsigned, EisaSlot> slots;
    if (const std::optional<Json> list = member(value, "slots")) {
        const std::string lk = childKey(key, "slots");
        array(*list, lk);
        std::size_t i = 0;
        for (const Json listed : *list) {
            EisaSlot s = parseEisaSlot(listed, childKey(lk, i++));
            slots.emplace(s.slot, std::move(s));  // the first entry counts
        }
    }
    return slots;
}

}  // namespace

PciAnswer HardwareAccess::pciQuery(const PciAddress& address, Bytes& config) const {
    if (!pci || pci->failing.count(address)) return PciAnswer::Failed;
    if (!pci->buses.count(address.bus)) return PciAnswer::NoBus;
    auto it = pci->functions.find(address);
    if (it == pci->functions.end()) return PciAnswer::NoFunction;
    config = it->second;
    return PciAnswer::Present;
}

bool HardwareAccess::eisaQuery(unsigned slot, Bytes& reply) const {
    if (!eisa || slot >= kEisaSlots) return false;
    auto it = eisa->find(slot);
    if (it == eisa->end()) {
        reply = eisaEmptySlotReply();
        return true;
    }
    if (it->second.fail) return false;
    reply = it->second.reply;
    return true;
}

HardwareAccess parseHardwareAccess(const Json& value, const std::string& key) {
    object(value, key);
    onlyKeys(value, {"available", "pci", "eisa"}, key);
    HardwareAccess hw;
    if (const std::optional<Json> v = member(value, "available"))
        hw.available = boolean(*v, childKey(key, "available"));
    if (const std::optional<Json> v = member(value, "pci"))
        hw.pci = parsePci(*v, childKey(key, "pci"));
    if (const std::optional<Json> v = member(value, "eisa"))
        hw.eisa = parseEisa(*v, childKey(key, "eisa"));
    return hw;
}

}  // namespace machine
