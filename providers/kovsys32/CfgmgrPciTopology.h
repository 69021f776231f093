// The PCI topology behind a slot address as the configuration manager tells it: the emulated
// headers of its device nodes (formats/cfgmgr/EmulatedPciHeader.h), whose PCI-to-PCI
// bridges carry the bus numbers the device tree gives them. The live Windows system's nodes
// and a recording's give the same answers.
#pragma once

#include <vector>

#include "formats/cfgmgr/CfgmgrDevice.h"
#include "providers/machine/PciTopology.h"

class CfgmgrPciTopology : public machine::PciTopology {
  public:
    explicit CfgmgrPciTopology(const std::vector<CfgmgrDevice>& nodes);
    std::optional<machine::Bytes> configuration(const machine::PciAddress& address) const override;

  private:
    machine::HardwareAccessTopology headers_;
};
