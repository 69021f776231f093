#include "providers/kovrdx/SysfsPciSource.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>

namespace {
constexpr std::uint32_t kMaxBus = 0xFF;
}

machine::PciAnswer SysfsPciSource::pci(const machine::PciAddress& address,
                                       machine::Bytes& config) const {
    if (address.bus > kMaxBus || address.device > 0x1F || address.function > 7)
        return machine::PciAnswer::NoBus;
    char name[32];
    std::snprintf(name, sizeof name, "0000:%02x:%02x.%x", static_cast<unsigned>(address.bus),
                  static_cast<unsigned>(address.device), static_cast<unsigned>(address.function));
    const std::string file = root_ + "/bus/pci/devices/" + name + "/config";
    // A function that is present opens at once; one that is absent costs this one failed
    // lookup (and, only then, whether its bus exists at all).
    std::FILE* in = std::fopen(file.c_str(), "rb");
    if (!in) {
        if (errno != ENOENT && errno != ENOTDIR) return machine::PciAnswer::Failed;
        std::snprintf(name, sizeof name, "0000:%02x", static_cast<unsigned>(address.bus));
        std::error_code ec;
        return std::filesystem::exists(std::filesystem::path(root_) / "class" / "pci_bus" / name,
                                       ec)
                   ? machine::PciAnswer::NoFunction
                   : machine::PciAnswer::NoBus;
    }
    // Only the header: every read of configuration space is a configuration cycle of the
    // bus (trapped one 4-byte word at a time on a virtual machine), and the header is all
    // that a reply carries. Unbuffered, so that no more than that is asked of the kernel.
    std::setvbuf(in, nullptr, _IONBF, 0);
    config.assign(pciconfig::kHeaderBytesUsed, 0);
    const std::size_t got = std::fread(config.data(), 1, config.size(), in);
    std::fclose(in);
    config.resize(got);
    // Fewer bytes than the vendor and device IDs and a command byte: nothing answered.
    if (config.size() < machine::kPciConfigMin) return machine::PciAnswer::NoFunction;
    return machine::PciAnswer::Present;
}
