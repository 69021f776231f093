#include "host/names/PciIdDatabase.h"

#include <algorithm>
#include <cctype>
#include <iterator>
#include <optional>
#include <string_view>

#include "base/HexDigit.h"
#include "host/names/DatabaseLines.h"

namespace names {

namespace {

// `digits` hexadecimal digits at `at`, into `value`.
bool hexAt(std::string_view line, std::size_t at, std::size_t digits, std::uint32_t& value) {
    if (line.size() < at + digits) return false;
    value = 0;
    for (std::size_t i = 0; i < digits; ++i) {
        int d = hexdigit::value(line[at + i]);
        if (d < 0) return false;
        value = value * 16 + static_cast<std::uint32_t>(d);
    }
    return true;
}

// The name after the ID: the rest of the line past the blanks, trailing blanks dropped.
bool nameAt(std::string_view line, std::size_t at, std::string_view& name) {
    if (at >= line.size() || (line[at] != ' ' && line[at] != '\t')) return false;
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
    std::size_t end = line.size();
    while (end > at && (line[end - 1] == ' ' || line[end - 1] == '\t' || line[end - 1] == '\r'))
        --end;
    if (end == at) return false;
    name = line.substr(at, end - at);
    return true;
}

// Class keys: the level in the top bits, so that "class 02" and "class 02 sub 00" differ.
constexpr std::uint32_t kClassLevel = 0x0000000;
constexpr std::uint32_t kSubClassLevel = 0x1000000;
constexpr std::uint32_t kProgIfLevel = 0x2000000;

template <typename Map, typename Key>
std::optional<std::string> find(const Map& map, Key key) {
    auto it = map.find(key);
    if (it == map.end()) return std::nullopt;
    return it->second;
}

std::uint64_t subsystemKey(std::uint32_t v, std::uint32_t d, std::uint32_t sv, std::uint32_t sd) {
    return (std::uint64_t{v} << 48) | (std::uint64_t{d} << 32) | (std::uint64_t{sv} << 16) | sd;
}

// Where a read that wants no vendor below `first` may start: the start of a vendor line with
// a lower ID, found by halving the file. The file keeps its vendors in ascending order ("Please
// keep sorted"), so nothing before that line is wanted, and about half of the file (the vendors
// below this machine's) goes unread. A probe sees a few kilobytes after its offset; one that
// lands in a long vendor's indented lines, or on a line of another kind, tells nothing and only
// lowers the bound. Each vendor line found must come after the last in order; else (a file out
// of order) the read starts at 0. 0 also when the stream cannot seek.
std::streamoff vendorLineBefore(std::istream& in, std::uint32_t first) {
    constexpr std::streamoff kProbe = 8192;
    in.clear();
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    in.clear();
    if (size <= 0) return 0;
    std::streamoff lo = 0, hi = size;
    std::optional<std::uint32_t> loVendor;
    std::string window(static_cast<std::size_t>(kProbe), '\0');
    std::string_view name;
    while (hi - lo > 4 * kProbe) {
        const std::streamoff mid = lo + (hi - lo) / 2;
        in.clear();
        in.seekg(mid);
        in.read(window.data(), kProbe);
        const std::string_view w(window.data(), static_cast<std::size_t>(in.gcount()));
        bool below = false;
        std::streamoff at = 0;
        for (std::size_t end = w.find('\n'); end != std::string_view::npos;) {
            const std::size_t start = end + 1;
            end = w.find('\n', start);
            if (end == std::string_view::npos) break;
            const std::string_view line = w.substr(start, end - start);
            if (line.empty() || line[0] == '\t' || line[0] == '#') continue;
            std::uint32_t vendor = 0;
            if (line[0] != 'C' && hexAt(line, 0, 4, vendor) && nameAt(line, 4, name) &&
                vendor < first) {
                if (loVendor && vendor <= *loVendor) return 0;
                loVendor = vendor;
                below = true;
                at = mid + static_cast<std::streamoff>(start);
            }
            break;
        }
        if (below)
            lo = at;
        else
            hi = mid;
    }
    return lo;
}

}  // namespace

void PciIdSelection::addFunction(std::uint16_t vendorId, std::uint16_t deviceId, std::uint8_t base,
                                 std::uint8_t sub, std::uint8_t progIfId,
                                 std::optional<std::pair<std::uint16_t, std::uint16_t>> subsystem) {
    // The entries lookUp asks for.
    vendors_.insert(vendorId);
    deviceVendors_.insert(vendorId);
    devices_.insert(std::uint32_t{vendorId} << 16 | deviceId);
    if (subsystem) {
        vendors_.insert(subsystem->first);
        subsystems_.insert(subsystemKey(vendorId, deviceId, subsystem->first, subsystem->second));
    }
    const std::uint32_t classKey = std::uint32_t{base} << 16;
    classes_.insert(kClassLevel | classKey);
    classes_.insert(kSubClassLevel | classKey | std::uint32_t{sub} << 8);
    classes_.insert(kProgIfLevel | classKey | std::uint32_t{sub} << 8 | progIfId);
}

bool PciIdDatabase::looksLikeDatabase(std::istream& in) {
    // The file's header of comments is some hundred lines; its first vendor follows it.
    constexpr int kLinesLooked = 10000;
    std::string line;
    for (int n = 0; n < kLinesLooked && std::getline(in, line); ++n) {
        if (line.size() < 7 || line[4] != ' ' || line[5] != ' ' || line[6] == ' ') continue;
        if (std::all_of(line.begin(), line.begin() + 4,
                        [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); }))
            return true;
    }
    return false;
}

bool PciIdDatabase::read(std::istream& in, const PciIdSelection* only) {
    enum class Section { None, Vendor, Class } section = Section::None;
    std::uint32_t vendor = 0, device = 0, base = 0, sub = 0;
    bool haveDevice = false, haveSub = false;
    // Whether the vendor of the lines that follow has a selected device: the device and
    // subsystem lines of any other vendor name nothing that is kept, and are passed over.
    bool devicesWanted = true;
    // The highest selected device of that vendor.
    std::uint32_t lastDevice = 0xFFFF;
    std::string_view name;
    // An entry is kept when nothing is selected or it is; a later entry of the same ID
    // replaces an earlier one either way.
    auto keep = [&](auto& map, auto PciIdSelection::*selected, auto key) {
        if (!only || (only->*selected).count(key)) map[key] = std::string(name);
    };
    auto entry = [&](std::string_view line) {
        if (line.empty() || line[0] == '#') return;
        std::uint32_t a = 0, b = 0;
        if (line[0] == 'C' && line.size() > 2 && line[1] == ' ') {
            section = Section::None;
            if (hexAt(line, 2, 2, a) && nameAt(line, 4, name)) {
                section = Section::Class;
                base = a;
                haveSub = false;
                keep(classes_, &PciIdSelection::classes_, kClassLevel | base << 16);
            }
        } else if (line[0] != '\t') {
            // A vendor line, or the start of a section this reader does not know (device
            // lists of other kinds): their indented lines are not a vendor's.
            section = Section::None;
            if (hexAt(line, 0, 4, a) && nameAt(line, 4, name)) {
                section = Section::Vendor;
                vendor = a;
                haveDevice = false;
                devicesWanted = !only || only->deviceVendors_.count(vendor);
                if (only && devicesWanted)
                    lastDevice =
                        *std::prev(only->devices_.upper_bound(vendor << 16 | 0xFFFF)) & 0xFFFF;
                keep(vendors_, &PciIdSelection::vendors_, vendor);
            }
        } else if (section == Section::Vendor && !devicesWanted) {
            return;
        } else if (line.size() > 1 && line[1] == '\t') {
            if (section == Section::Vendor && haveDevice) {
                if (hexAt(line, 2, 4, a) && line.size() > 6 && line[6] == ' ' &&
                    hexAt(line, 7, 4, b) && nameAt(line, 11, name))
                    keep(subsystems_, &PciIdSelection::subsystems_,
                         subsystemKey(vendor, device, a, b));
            } else if (section == Section::Class && haveSub) {
                if (hexAt(line, 2, 2, a) && nameAt(line, 4, name))
                    keep(classes_, &PciIdSelection::classes_,
                         kProgIfLevel | base << 16 | sub << 8 | a);
            }
        } else {
            if (section == Section::Vendor) {
                haveDevice = hexAt(line, 1, 4, a) && nameAt(line, 5, name);
                if (haveDevice) {
                    device = a;
                    keep(devices_, &PciIdSelection::devices_, vendor << 16 | device);
                }
            } else if (section == Section::Class) {
                haveSub = hexAt(line, 1, 2, a) && nameAt(line, 3, name);
                if (haveSub) {
                    sub = a;
                    keep(classes_, &PciIdSelection::classes_,
                         kSubClassLevel | base << 16 | sub << 8);
                }
            }
        }
    };
    // The indented lines the selection has no use for: a vendor's devices when none of them
    // is selected, or once past the last one selected (the file keeps a vendor's devices in
    // ascending order: "Please keep sorted"), a device's subsystems when the device is not
    // selected. Passing over them changes nothing that is kept: entry() would pass over each
    // of them too.
    auto passOver = [&]() -> unsigned {
        if (!only || section != Section::Vendor) return 0;
        if (!devicesWanted) return 1;
        if (haveDevice && device > lastDevice) return 1;
        if (haveDevice && !only->devices_.count(vendor << 16 | device)) return 2;
        return 0;
    };
    if (only && !only->vendors_.empty()) {
        const std::streamoff start = vendorLineBefore(in, *only->vendors_.begin());
        in.clear();
        in.seekg(start);
        if (!in) {
            in.clear();
            in.seekg(0);
        }
    }
    return forEachLinePassingOver(in, [&](std::string_view line) {
        entry(line);
        return passOver();
    });
}

std::optional<std::string> PciIdDatabase::vendor(std::uint16_t v) const {
    return find(vendors_, std::uint32_t{v});
}

std::optional<std::string> PciIdDatabase::device(std::uint16_t v, std::uint16_t d) const {
    return find(devices_, std::uint32_t{v} << 16 | d);
}

std::optional<std::string> PciIdDatabase::subsystem(std::uint16_t v, std::uint16_t d,
                                                    std::uint16_t sv, std::uint16_t sd) const {
    if (auto own = find(subsystems_, subsystemKey(v, d, sv, sd))) return own;
    if (sv == v && sd == d) return device(v, d);
    return std::nullopt;
}

std::optional<std::string> PciIdDatabase::baseClass(std::uint8_t base) const {
    return find(classes_, kClassLevel | std::uint32_t{base} << 16);
}

std::optional<std::string> PciIdDatabase::subClass(std::uint8_t base, std::uint8_t sub) const {
    return find(classes_, kSubClassLevel | std::uint32_t{base} << 16 | std::uint32_t{sub} << 8);
}

std::optional<std::string> PciIdDatabase::progIf(std::uint8_t base, std::uint8_t sub,
                                                 std::uint8_t p) const {
    return find(classes_, kProgIfLevel | std::uint32_t{base} << 16 | std::uint32_t{sub} << 8 | p);
}

PciNames PciIdDatabase::lookUp(
    std::uint16_t vendorId, std::uint16_t deviceId, std::uint8_t base, std::uint8_t sub,
    std::uint8_t progIfId,
    std::optional<std::pair<std::uint16_t, std::uint16_t>> subsystemIds) const {
    PciNames n;
    n.vendor = vendor(vendorId);
    n.device = device(vendorId, deviceId);
    if (subsystemIds) {
        n.subsystemVendor = vendor(subsystemIds->first);
        n.subsystemDevice =
            subsystem(vendorId, deviceId, subsystemIds->first, subsystemIds->second);
    }
    n.baseClass = baseClass(base);
    n.subClass = subClass(base, sub);
    n.progIf = progIf(base, sub, progIfId);
    return n;
}

}  // namespace names
