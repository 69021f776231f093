// PCI configuration space as the configuration manager shows it: the emulated headers of the
// present functions of domain 0 (EmulatedPciHeader.h), answered with length 64. A bus on
// which no function is known does not exist (length 0); an unknown function on a bus that
// has some answers length 2. There is no EISA configuration to read.
#pragma once

#include <map>
#include <set>
#include <vector>

#include "formats/cfgmgr/CfgmgrDevice.h"
#include "providers/kovrdx/QuerySource.h"

class CfgmgrPciSource : public QuerySource {
  public:
    explicit CfgmgrPciSource(const std::vector<CfgmgrDevice>& nodes);
    machine::PciAnswer pci(const machine::PciAddress& address,
                           machine::Bytes& config) const override;
    bool eisa(unsigned, machine::Bytes&) const override { return false; }

    std::size_t functionCount() const { return headers_.size(); }
    // The same answers as a PCI space of a machine file's kind, for a source that takes its
    // other parts from elsewhere.
    machine::PciSpace space() const;

  private:
    std::map<machine::PciAddress, machine::Bytes> headers_;
    std::set<std::uint32_t> buses_;
};
