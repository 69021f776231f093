// The PCI ID database, pci.ids, as the system's pciutils and hwdata packages ship it, read
// with our own reader of its documented line format:
//   vendor  vendor_name                    (4 hex digits, two blanks, the name)
//   <tab>device  device_name
//   <tab><tab>subvendor subdevice  subsystem_name
//   C class  class_name
//   <tab>subclass  subclass_name
//   <tab><tab>prog-if  prog-if_name
// Lines starting with '#' and blank lines are comments; a line in no known form is skipped.
#pragma once

#include <cstdint>
#include <istream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>

namespace names {

// What lspci calls a function, and how it names the parts.
struct PciNames {
    std::optional<std::string> vendor, device, subsystemVendor, subsystemDevice;
    std::optional<std::string> baseClass, subClass, progIf;
};

// The functions to be named: a database read for them keeps the entries their names come
// from and passes over every other, so that it holds a few names rather than the file.
class PciIdSelection {
  public:
    void addFunction(std::uint16_t vendorId, std::uint16_t deviceId, std::uint8_t base,
                     std::uint8_t sub, std::uint8_t progIfId,
                     std::optional<std::pair<std::uint16_t, std::uint16_t>> subsystem);

  private:
    friend class PciIdDatabase;
    std::set<std::uint32_t> vendors_, devices_, classes_;  // keyed as the database keys them
    std::set<std::uint32_t> deviceVendors_;                // the vendors of the devices
    std::set<std::uint64_t> subsystems_;
};

class PciIdDatabase {
  public:
    // Reads the database: every entry, or (`only`) those that name the selected functions,
    // each as a read of every entry would give it. The file keeps its vendors and each
    // vendor's devices in ascending order: a read for a selection starts at a vendor line
    // below the lowest vendor selected, found by halving a seekable stream, and passes over a
    // vendor's device lines after the last one selected. False when the stream yields
    // nothing.
    bool read(std::istream& in, const PciIdSelection* only = nullptr);
    // Whether the stream reads as a naming database: among its first lines one names a
    // vendor ("8086  Intel Corporation"). A file of another kind holds none.
    static bool looksLikeDatabase(std::istream& in);

    std::optional<std::string> vendor(std::uint16_t vendor) const;
    std::optional<std::string> device(std::uint16_t vendor, std::uint16_t device) const;
    // The subsystem's own entry under its device, else, as lspci does, the device's name
    // when the subsystem IDs are the device's own.
    std::optional<std::string> subsystem(std::uint16_t vendor, std::uint16_t device,
                                         std::uint16_t subVendor, std::uint16_t subDevice) const;
    std::optional<std::string> baseClass(std::uint8_t base) const;
    std::optional<std::string> subClass(std::uint8_t base, std::uint8_t sub) const;
    std::optional<std::string> progIf(std::uint8_t base, std::uint8_t sub,
                                      std::uint8_t progIf) const;

    // Every name of one function; the subsystem's only when `subsystem` holds its IDs.
    PciNames lookUp(std::uint16_t vendorId, std::uint16_t deviceId, std::uint8_t base,
                    std::uint8_t sub, std::uint8_t progIfId,
                    std::optional<std::pair<std::uint16_t, std::uint16_t>> subsystem) const;

    std::size_t vendorCount() const { return vendors_.size(); }

  private:
    std::map<std::uint32_t, std::string> vendors_;     // vendor
    std::map<std::uint32_t, std::string> devices_;     // vendor << 16 | device
    std::map<std::uint64_t, std::string> subsystems_;  // vendor, device, subvendor, subdevice
    std::map<std::uint32_t, std::string> classes_;     // base << 16 | sub << 8 | prog-if,
                                                       // with 0x1000000 marking the level
};

}  // namespace names
