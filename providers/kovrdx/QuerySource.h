// Where the driver's answers come from: a machine file or the machine's own PCI
// configuration space.
#pragma once

#include "formats/machine/HardwareAccess.h"

class QuerySource {
  public:
    virtual ~QuerySource() = default;
    // The answer for one PCI function; `config` receives the bytes of a present one.
    virtual machine::PciAnswer pci(const machine::PciAddress& address,
                                   machine::Bytes& config) const = 0;
    // The reply for one EISA slot (header and function blocks); false when the query fails.
    virtual bool eisa(unsigned slot, machine::Bytes& reply) const = 0;
};

// Answers from a machine file's `hardwareAccess`.
class SimulatedSource : public QuerySource {
  public:
    explicit SimulatedSource(machine::HardwareAccess hardware) : hardware_(std::move(hardware)) {}
    machine::PciAnswer pci(const machine::PciAddress& address,
                           machine::Bytes& config) const override {
        return hardware_.pciQuery(address, config);
    }
    bool eisa(unsigned slot, machine::Bytes& reply) const override {
        return hardware_.eisaQuery(slot, reply);
    }

  private:
    machine::HardwareAccess hardware_;
};
