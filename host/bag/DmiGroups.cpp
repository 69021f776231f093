#include "host/bag/DmiGroups.h"

namespace host {

const std::vector<DmiGroupInfo>& dmiGroupInfos() {
    static const std::vector<DmiGroupInfo> groups = {
        {7, "DetailedLayoutInfo", "number of expansion slots"},
        {19, "DetailedLayoutInfo", "expansion slots"},
        {35, "AdapterData", "option-select adapters"},
        {36, "PCIInfo", "PCI functions"},
        {37, "EISAInfo", "EISA slots"},
    };
    return groups;
}

const DmiGroupInfo* findDmiGroupInfo(std::uint32_t id) {
    for (const auto& g : dmiGroupInfos())
        if (g.id == id) return &g;
    return nullptr;
}

}  // namespace host
