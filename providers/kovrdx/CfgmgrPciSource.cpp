#include "providers/kovrdx/CfgmgrPciSource.h"

#include "formats/cfgmgr/EmulatedPciHeader.h"

CfgmgrPciSource::CfgmgrPciSource(const std::vector<CfgmgrDevice>& nodes)
    : headers_(emulated::pciHeaders(nodes)) {
    for (const auto& [place, header] : headers_) buses_.insert(place.bus);
}

machine::PciAnswer CfgmgrPciSource::pci(const machine::PciAddress& address,
                                        machine::Bytes& config) const {
    if (!buses_.count(address.bus)) return machine::PciAnswer::NoBus;
    auto it = headers_.find(address);
    if (it == headers_.end()) return machine::PciAnswer::NoFunction;
    config = it->second;
    return machine::PciAnswer::Present;
}

machine::PciSpace CfgmgrPciSource::space() const {
    machine::PciSpace space;
    space.buses = buses_;
    space.functions = headers_;
    return space;
}
