// The machine's own PCI configuration space, domain 0, as Linux shows it in sysfs: a bus
// exists when the kernel lists it (/sys/class/pci_bus/0000:BB), a function when its device
// folder exists, and its configuration bytes are the first 64 its config file yields: the
// header, all that the replies carry (and all that a reader without root gets anyway).
// There is no EISA configuration to read.
#pragma once

#include <string>

#include "providers/kovrdx/QuerySource.h"

class SysfsPciSource : public QuerySource {
  public:
    // `root` is the sysfs mount point; tests give a folder of their own.
    explicit SysfsPciSource(std::string root = "/sys") : root_(std::move(root)) {}
    machine::PciAnswer pci(const machine::PciAddress& address,
                           machine::Bytes& config) const override;
    bool eisa(unsigned, machine::Bytes&) const override { return false; }

  private:
    std::string root_;
};
