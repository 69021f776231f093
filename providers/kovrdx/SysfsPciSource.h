// The machine's own PCI configuration space, domain 0, as Linux shows it in sysfs: a bus
// exists when the kernel lists it (/sys/class/pci_bus/0000:BB), a function when its device
// folder exists, and its configuration bytes are the first 64 its config file yields: the
// header, all that the replies carry (and all that a reader without root gets anyway).
// There is no EISA configuration to read.
//
// Which functions exist is taken from one listing of the devices folder, read anew at every
// probe of bus 0, device 0, function 0 (where every scan of the buses begins) and kept for
// the probes after it; whether a bus without a listed function exists is looked up once per
// listing. An absent function therefore costs no file system call at all; a function that
// appears in the middle of a scan is found by the next one.
#pragma once

#include <bitset>
#include <mutex>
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
    static constexpr std::size_t kBuses = 256;
    // Bit bus * 256 + function * 32 + device: a device folder is listed.
    using Functions = std::bitset<kBuses * 256>;
    void list() const;
    bool busExists(std::uint32_t bus) const;

    std::string root_;
    mutable std::mutex mutex_;
    mutable bool listed_ = false;
    mutable Functions functions_;
    mutable std::bitset<kBuses> busesWithFunctions_;
    // For buses without a listed function: looked up, and the answer.
    mutable std::bitset<kBuses> busLookedUp_;
    mutable std::bitset<kBuses> busExists_;
};
