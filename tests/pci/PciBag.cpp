#include "tests/pci/PciBag.h"

#include "tests/support/BagRows.h"

namespace pcitest {

std::map<std::uint16_t, DmiRow> readGroupRows(const std::string& bagPath, std::uint16_t group,
                                              std::uint16_t lastRow, std::string& problems) {
    std::map<std::uint16_t, DmiRow> rows;
    const bagrows::Bag bag(bagPath);
    if (!bag.ok()) {
        problems += bag.error() + "; ";
        return rows;
    }
    for (const auto& [number, row] : bag.rows(group, problems)) {
        if (number > lastRow) continue;
        DmiRow& out = rows[number];
        out.tag = row.tag;
        out.expiry = row.expiry;
        for (const auto& [id, a] : row.attributes) out.attributes[id] = {a.type, a.integer, a.text};
    }
    return rows;
}

std::map<std::uint16_t, std::uint16_t> readRowIndex(const std::string& bagPath,
                                                    std::uint16_t group) {
    const bagrows::Bag bag(bagPath);
    return bag.rowIndex(group).value_or(std::map<std::uint16_t, std::uint16_t>{});
}

}  // namespace pcitest
