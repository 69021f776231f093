/*
 * Looks up fixed descriptions of the DMI groups and their attributes. Two constant tables hold the
 * text, one keyed by group id and one by the pair of group and attribute; both lookups scan from
 * the front and answer null when nothing matches. The tables do not change once set up, so a
 * caller may keep the pointers it gets.
 */
#include "host/bag/DmiGroups.h"

#include "contracts/DmiGroups.h"

namespace host {

const std::vector<DmiGroupInfo>& dmiGroupInfos() {
    // Built on the first call and kept until the program ends, which keeps valid the entry
    // addresses that findDmiGroupInfo hands out.
    static const std::vector<DmiGroupInfo> groups = {
        {dmigroup::kSlotCount, "DetailedLayoutInfo", "number of expansion slots"},
        {dmigroup::kSlotLayout, "DetailedLayoutInfo", "expansion slots"},
        {dmigroup::kAdapters, "AdapterData", "option-select adapters"},
        {dmigroup::kPciFunctions, "PCIInfo", "PCI functions"},
        {dmigroup::kEisaSlots, "EISAInfo", "EISA slots"},
    };
    return groups;
}

const DmiGroupInfo* findDmiGroupInfo(std::uint32_t id) {
    for (const auto& g : dmiGroupInfos())
        if (g.id == id) return &g;
    return nullptr;
}

const char* dmiAttributeName(std::uint32_t group, std::uint32_t attribute) {
    struct Name {
        std::uint32_t group, attribute;
        const char* name;
    };
    // The group ids are plain numbers here, not the constants of the table above, so a new group
    // has to be entered in both tables.
    static const Name kNames[] = {
        {7, 1, "number of expansion slots"},
        {7, 2, "second count (none: -1)"},
        {7, 3, "third count (none: -1)"},
        {19, 1, "slot (row key)"},
        {19, 2, "slot type bits (0x10 PCI, 0x08 option-select, 0x04 EISA, 0x02 other)"},
        {19, 3, "slot width"},
        {19, 4, "slot usage (2 unknown, 3 empty, 4 occupied)"},
        {19, 5, "description"},
        {35, 1, "row (row key)"},
        {35, 2, "slot number (none: -1)"},
        {35, 3, "adapter ID"},
        {35, 4, "option bytes"},
        {35, 5, "adapter name"},
        {36, 1, "row (row key)"},
        {36, 2, "base class"},
        {36, 3, "description"},
        {36, 4, "vendor ID"},
        {36, 5, "device ID"},
        {36, 6, "bus number (none: -1)"},
        {36, 7, "device number"},
        {36, 8, "revision ID"},
        {37, 1, "row (row key)"},
        {37, 2, "product identifier"},
        {37, 3, "description"},
        {37, 4, "manufacturer"},
        {37, 5, "slot number (none: -1)"},
        {37, 6, "slot type (0 expansion, 1 embedded, 2 virtual)"},
        {37, 7, "number of functions"},
        {37, 8, "slot information bit 6"},
    };
    // Both numbers must match, because attribute numbers start again at 1 in each group: (36, 4)
    // gives "vendor ID", (37, 4) "manufacturer" and (36, 9) null.
    for (const Name& n : kNames)
        if (n.group == group && n.attribute == attribute) return n.name;
    return nullptr;
}

}  // namespace host
