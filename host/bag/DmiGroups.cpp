#include "host/bag/DmiGroups.h"

#include "contracts/DmiGroups.h"

namespace host {

const std::vector<DmiGroupInfo>& dmiGroupInfos() {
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

}  // namespace host
