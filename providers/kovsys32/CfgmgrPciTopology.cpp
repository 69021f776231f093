#include "providers/kovsys32/CfgmgrPciTopology.h"

#include "providers/kovrdx/CfgmgrPciSource.h"

namespace {

machine::HardwareAccess hardwareOf(const std::vector<CfgmgrDevice>& nodes) {
    machine::HardwareAccess hw;
    hw.pci = CfgmgrPciSource(nodes).space();
    return hw;
}

}  // namespace

CfgmgrPciTopology::CfgmgrPciTopology(const std::vector<CfgmgrDevice>& nodes)
    : headers_(hardwareOf(nodes)) {}

std::optional<machine::Bytes> CfgmgrPciTopology::configuration(
    const machine::PciAddress& address) const {
    return headers_.configuration(address);
}
