#include "tests/pci/PciBag.h"

#include <vector>

#include "base/ByteOrder.h"
#include "dmibag/BagFile.h"
#include "dmibag/DMIBagFile.h"

namespace pcitest {

namespace {

constexpr std::size_t kRowHeader = 12;
constexpr std::size_t kAttrHeader = 10;
constexpr std::uint16_t kIndexRow = 0xFFFF;

std::uint32_t key(std::uint16_t group, std::uint16_t row) {
    return (std::uint32_t{group} << 16) | row;
}

bool readRecord(BagFile& bag, std::uint32_t k, std::vector<std::uint8_t>& out) {
    if (!bag.Exists(k)) return false;
    std::uint8_t probe[1];
    std::uint32_t length = sizeof probe;
    bag.Read(k, probe, length);
    if (length == 0) return false;
    out.assign(length, 0);
    std::uint32_t full = length;
    return bag.Read(k, out.data(), full) && full == length;
}

bool decodeRow(const std::vector<std::uint8_t>& r, DmiRow& row) {
    if (r.size() < kRowHeader) return false;
    row.tag = le::get32(r.data(), 0);
    row.expiry = le::get32(r.data(), 4);
    std::uint32_t count = le::get32(r.data(), 8);
    std::size_t at = kRowHeader;
    for (std::uint32_t i = 0; i < count; ++i) {
        if (r.size() - at < kAttrHeader) return false;
        std::uint32_t id = le::get32(r.data(), at);
        std::uint32_t length = le::get32(r.data(), at + 4);
        if (length < kAttrHeader || length > r.size() - at) return false;
        DmiValue v;
        v.type = le::get16(r.data(), at + 8);
        if (length >= kAttrHeader + 4) v.integer = le::get32(r.data(), at + 10);
        if (v.type == 7 || v.type == 8) {
            if (length < kAttrHeader + 4 || v.integer > length - kAttrHeader - 4) return false;
            v.text.assign(reinterpret_cast<const char*>(r.data() + at + 14), v.integer);
        }
        row.attributes[static_cast<std::uint16_t>(id)] = v;
        at += length;
    }
    return true;
}

}  // namespace

std::map<std::uint16_t, DmiRow> readGroupRows(const std::string& bagPath, std::uint16_t group,
                                              std::uint16_t lastRow, std::string& problems) {
    std::map<std::uint16_t, DmiRow> rows;
    BagFile bag(bagPath.c_str(), 0, kBagSignature, 20, 0xFFFFFFFF, true, true);
    for (std::uint32_t r = 0; r <= lastRow; ++r) {
        std::vector<std::uint8_t> bytes;
        if (!readRecord(bag, key(group, static_cast<std::uint16_t>(r)), bytes)) continue;
        DmiRow row;
        if (decodeRow(bytes, row))
            rows[static_cast<std::uint16_t>(r)] = row;
        else
            problems += "row " + std::to_string(r) + " cannot be decoded; ";
    }
    return rows;
}

std::map<std::uint16_t, std::uint16_t> readRowIndex(const std::string& bagPath,
                                                    std::uint16_t group) {
    std::map<std::uint16_t, std::uint16_t> index;
    BagFile bag(bagPath.c_str(), 0, kBagSignature, 20, 0xFFFFFFFF, true, true);
    std::vector<std::uint8_t> bytes;
    if (!readRecord(bag, key(group, kIndexRow), bytes) || bytes.size() < 8) return index;
    std::uint32_t n = le::get32(bytes.data(), 0);
    for (std::uint32_t i = 0; i < n && 8 + 8 * (i + 1) <= bytes.size(); ++i)
        index[le::get16(bytes.data(), 8 + 8 * i)] = le::get16(bytes.data(), 10 + 8 * i);
    return index;
}

}  // namespace pcitest
