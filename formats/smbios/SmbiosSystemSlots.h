// The firmware's System Slots structures (SMBIOS type 9), read from a raw structure table as
// the firmware lays them out: the slot's designation, type, data bus width, current usage,
// ID and, from the 0x11-byte layout on, its segment group, bus and device/function. Both
// the system-information provider (which makes physical slot entries of them) and the host
// (which shows the firmware's own view beside the library's) read the table with this one
// reader. Whatever the bytes, the walk never reads out of bounds: a structure that runs past
// the end, a missing string-set terminator or a structure shorter than its header end it, and
// the walk says where.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "base/ByteOrder.h"

namespace smbios {

inline constexpr std::uint8_t kTypeSystemSlots = 9;
inline constexpr std::uint8_t kTypeEndOfTable = 127;

// Current usage.
inline constexpr std::uint8_t kUsageOther = 1;
inline constexpr std::uint8_t kUsageUnknown = 2;
inline constexpr std::uint8_t kUsageAvailable = 3;
inline constexpr std::uint8_t kUsageInUse = 4;
inline constexpr std::uint8_t kUsageUnavailable = 5;

// "Not applicable" in the address fields.
inline constexpr std::uint8_t kNoBus = 0xFF;
inline constexpr std::uint8_t kNoDeviceFunction = 0xFF;
inline constexpr std::uint16_t kNoSegment = 0xFFFF;

struct SystemSlot {
    std::uint16_t handle = 0;
    std::string designation;
    std::uint8_t type = 0;
    std::uint8_t width = 0;
    std::uint8_t currentUsage = 0;
    std::uint8_t slotLength = 0;
    std::uint16_t slotId = 0;
    bool hasAddress = false;  // the structure holds segment, bus and device/function
    std::uint16_t segment = kNoSegment;
    std::uint8_t bus = kNoBus;
    std::uint8_t deviceFunction = kNoDeviceFunction;
    // The connector's own width (a data bus width code), from the layout that gives it
    // beside the electrical width of `width`; 0 where the structure does not give it.
    std::uint8_t physicalWidth = 0;

    std::uint8_t device() const { return static_cast<std::uint8_t>(deviceFunction >> 3); }
    std::uint8_t function() const { return static_cast<std::uint8_t>(deviceFunction & 7); }
    // Segment group 0, or "not applicable", which firmwares write for the only segment.
    bool inFirstSegment() const { return segment == 0 || segment == kNoSegment; }
};

namespace detail {

inline constexpr std::size_t kStructureHeader = 4;  // type, length, handle
inline constexpr std::size_t kDesignation = 0x04;
inline constexpr std::size_t kSlotType = 0x05;
inline constexpr std::size_t kDataBusWidth = 0x06;
inline constexpr std::size_t kCurrentUsage = 0x07;
inline constexpr std::size_t kSlotLength = 0x08;
inline constexpr std::size_t kSlotId = 0x09;
inline constexpr std::size_t kMinimumLength = 0x0C;  // the oldest layout ends after byte 0x0B
inline constexpr std::size_t kSegmentGroup = 0x0D;
inline constexpr std::size_t kBusNumber = 0x0F;
inline constexpr std::size_t kDeviceFunction = 0x10;
inline constexpr std::size_t kAddressLength = 0x11;
// After the address: the base data bus width, the number of peer groups, 5 bytes for each,
// then the slot information and the slot's physical width.
inline constexpr std::size_t kPeerGroupCount = 0x12;
inline constexpr std::size_t kPeerGroups = 0x13;
inline constexpr std::size_t kPeerGroupSize = 5;
inline constexpr std::size_t kPhysicalWidthAfterPeers = 1;

// String `index` (1-based) of the set from `strings` to `end`; empty for 0 or a missing one.
inline std::string stringOf(const std::uint8_t* strings, const std::uint8_t* end,
                            std::uint8_t index) {
    if (index == 0) return {};
    const std::uint8_t* p = strings;
    for (std::uint8_t i = 1; p < end; ++i) {
        const std::uint8_t* q = p;
        while (q < end && *q) ++q;
        if (q == p) return {};  // the set's terminator: fewer strings than the index
        if (i == index) return std::string(p, q);
        p = q + 1;
    }
    return {};
}

}  // namespace detail

// Where a table stops being a sequence of structures: the offset in the table of the structure
// that breaks it, and why ("the structure of type 9 is 255 bytes long, past the table's end
// (246 bytes left)").
struct TableBreak {
    std::size_t offset = 0;
    std::string reason;
};

// Walks the structures of the table in order, calling `visit(at, length, strings, stringsEnd)`
// for each whole one before the end-of-table structure (`strings` to `stringsEnd`: its
// string set, without the final NUL). Returns where the table breaks, or nothing when the
// walk ends at the end-of-table structure or with fewer than 4 bytes left: a structure
// shorter than its header, one that runs past the table's end, or a string set without its
// two terminating NULs before the end. A reader of such a table (dmidecode says "DMI table is
// broken") cannot tell where the next structure starts, so nothing after it is read.
template <typename Visit>
std::optional<TableBreak> walkStructures(const std::uint8_t* table, std::size_t size, Visit visit) {
    using namespace detail;
    if (!table) return std::nullopt;
    const auto where = [](std::uint8_t type) {
        return "the structure of type " + std::to_string(type);
    };
    std::size_t at = 0;
    while (size - at >= kStructureHeader) {
        const std::uint8_t type = table[at];
        const std::size_t length = table[at + 1];
        if (length < kStructureHeader)
            return TableBreak{at, where(type) + " gives its length as " + std::to_string(length) +
                                      ", less than its 4-byte header"};
        if (length > size - at)
            return TableBreak{at, where(type) + " is " + std::to_string(length) +
                                      " bytes long, past the table's end (" +
                                      std::to_string(size - at) + " bytes left)"};
        if (type == kTypeEndOfTable) return std::nullopt;
        // The string set follows the formatted area and ends with two NULs (a structure
        // without strings has just the two).
        std::size_t end = at + length;
        while (end + 1 < size && !(table[end] == 0 && table[end + 1] == 0)) ++end;
        if (end + 1 >= size)
            return TableBreak{at, "the strings of " + where(type) +
                                      " run to the table's end without their two closing NULs"};
        visit(at, length, table + at + length, table + end + 1);
        at = end + 2;
    }
    return std::nullopt;
}

// The System Slots structures of the table, in table order, at most `limit` of them; those
// before the place where the table breaks, if it does.
inline std::vector<SystemSlot> systemSlots(
    const std::uint8_t* table, std::size_t size,
    std::size_t limit = std::numeric_limits<std::size_t>::max()) {
    using namespace detail;
    std::vector<SystemSlot> slots;
    walkStructures(
        table, size,
        [&](std::size_t at, std::size_t length, const std::uint8_t* strings,
            const std::uint8_t* stringsEnd) {
            const std::uint8_t* s = table + at;
            if (s[0] != kTypeSystemSlots || length < kMinimumLength || slots.size() >= limit)
                return;
            SystemSlot slot;
            slot.handle = le::get16(s, 2);
            slot.designation = stringOf(strings, stringsEnd, s[kDesignation]);
            slot.type = s[kSlotType];
            slot.width = s[kDataBusWidth];
            slot.currentUsage = s[kCurrentUsage];
            slot.slotLength = s[kSlotLength];
            slot.slotId = le::get16(s, kSlotId);
            if (length >= kAddressLength) {
                slot.hasAddress = true;
                slot.segment = le::get16(s, kSegmentGroup);
                slot.bus = s[kBusNumber];
                slot.deviceFunction = s[kDeviceFunction];
            }
            if (length > kPeerGroupCount) {
                const std::size_t physical =
                    kPeerGroups + kPeerGroupSize * s[kPeerGroupCount] + kPhysicalWidthAfterPeers;
                if (physical < length) slot.physicalWidth = s[physical];
            }
            slots.push_back(std::move(slot));
        });
    return slots;
}

// Where the table breaks, if it does (see walkStructures).
inline std::optional<TableBreak> tableBreak(const std::uint8_t* table, std::size_t size) {
    return walkStructures(
        table, size, [](std::size_t, std::size_t, const std::uint8_t*, const std::uint8_t*) {});
}

// The names the SMBIOS standard gives the slot types, data bus widths and usages; "type 0xNN"
// and the like for a code it does not assign.
inline std::string slotTypeName(std::uint8_t t) {
    static const char* const kLow[] = {
        nullptr,
        "Other",
        "Unknown",
        "ISA",
        "MCA",
        "EISA",
        "PCI",
        "PC Card (PCMCIA)",
        "VL-VESA",
        "Proprietary",
        "Processor Card",
        "Proprietary Memory Card",
        "I/O Riser Card",
        "NuBus",
        "PCI-66MHz",
        "AGP",
        "AGP 2x",
        "AGP 4x",
        "PCI-X",
        "AGP 8x",
        "M.2 Socket 1-DP",
        "M.2 Socket 1-SD",
        "M.2 Socket 2",
        "M.2 Socket 3",
        "MXM Type I",
        "MXM Type II",
        "MXM Type III",
        "MXM Type III-HE",
        "MXM Type IV",
        "MXM 3.0 Type A",
        "MXM 3.0 Type B",
        "PCI Express Gen 2 SFF-8639 (U.2)",
        "PCI Express Gen 3 SFF-8639 (U.2)",
        "PCI Express Mini 52-pin with bottom-side keep-outs",
        "PCI Express Mini 52-pin without bottom-side keep-outs",
        "PCI Express Mini 76-pin",
        "PCI Express Gen 4 SFF-8639 (U.2)",
        "PCI Express Gen 5 SFF-8639 (U.2)",
        "OCP NIC 3.0 Small Form Factor",
        "OCP NIC 3.0 Large Form Factor",
        "OCP NIC prior to 3.0",
    };
    static const char* const kHigh[] = {
        "PC-98/C20",         "PC-98/C24",         "PC-98/E",           "PC-98/Local Bus",
        "PC-98/Card",        "PCI Express",       "PCI Express x1",    "PCI Express x2",
        "PCI Express x4",    "PCI Express x8",    "PCI Express x16",   "PCI Express 2",
        "PCI Express 2 x1",  "PCI Express 2 x2",  "PCI Express 2 x4",  "PCI Express 2 x8",
        "PCI Express 2 x16", "PCI Express 3",     "PCI Express 3 x1",  "PCI Express 3 x2",
        "PCI Express 3 x4",  "PCI Express 3 x8",  "PCI Express 3 x16", nullptr,
        "PCI Express 4",     "PCI Express 4 x1",  "PCI Express 4 x2",  "PCI Express 4 x4",
        "PCI Express 4 x8",  "PCI Express 4 x16", "PCI Express 5",     "PCI Express 5 x1",
        "PCI Express 5 x2",  "PCI Express 5 x4",  "PCI Express 5 x8",  "PCI Express 5 x16",
        "PCI Express 6+",    "EDSFF E1",          "EDSFF E3",
    };
    const char* name = nullptr;
    if (t < sizeof kLow / sizeof *kLow) name = kLow[t];
    if (t == 0x30) name = "CXL Flexbus 1.0";
    if (t >= 0xA0 && t - 0xA0u < sizeof kHigh / sizeof *kHigh) name = kHigh[t - 0xA0];
    if (name) return name;
    static const char kDigits[] = "0123456789ABCDEF";
    return std::string("type 0x") + kDigits[t >> 4] + kDigits[t & 0xF];
}

inline std::string dataBusWidthName(std::uint8_t w) {
    static const char* const kNames[] = {nullptr,  "Other",  "Unknown", "8-bit", "16-bit",
                                         "32-bit", "64-bit", "128-bit", "x1",    "x2",
                                         "x4",     "x8",     "x12",     "x16",   "x32"};
    if (w < sizeof kNames / sizeof *kNames && kNames[w]) return kNames[w];
    return "width " + std::to_string(w);
}

inline std::string currentUsageName(std::uint8_t u) {
    switch (u) {
        case kUsageOther:
            return "Other";
        case kUsageUnknown:
            return "Unknown";
        case kUsageAvailable:
            return "Available";
        case kUsageInUse:
            return "In use";
        case kUsageUnavailable:
            return "Unavailable";
    }
    return "usage " + std::to_string(u);
}

}  // namespace smbios
