#include "providers/kovrdx/SysfsPciSource.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>

namespace {
constexpr std::uint32_t kMaxBus = 0xFF;

std::size_t bitOf(std::uint32_t bus, std::uint32_t device, std::uint32_t function) {
    return static_cast<std::size_t>(bus) * 256 + function * 32 + device;
}
}  // namespace

void SysfsPciSource::list() const {
    functions_.reset();
    busesWithFunctions_.reset();
    busLookedUp_.reset();
    std::error_code ec;
    for (std::filesystem::directory_iterator
             it(std::filesystem::path(root_) / "bus" / "pci" / "devices", ec),
         end;
         !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        unsigned domain = 0, bus = 0, device = 0, function = 0;
        char tail = 0;
        // 0000:BB:DD.F exactly (domain 0 only).
        if (name.size() != 12 ||
            std::sscanf(name.c_str(), "%4x:%2x:%2x.%1x%c", &domain, &bus, &device, &function,
                        &tail) != 4 ||
            domain != 0 || bus > kMaxBus || device > 0x1F || function > 7)
            continue;
        functions_.set(bitOf(bus, device, function));
        busesWithFunctions_.set(bus);
    }
    listed_ = true;
}

bool SysfsPciSource::busExists(std::uint32_t bus) const {
    if (busesWithFunctions_.test(bus)) return true;
    if (!busLookedUp_.test(bus)) {
        char name[16];
        std::snprintf(name, sizeof name, "0000:%02x", static_cast<unsigned>(bus));
        std::error_code ec;
        busExists_.set(bus, std::filesystem::exists(
                                std::filesystem::path(root_) / "class" / "pci_bus" / name, ec));
        busLookedUp_.set(bus);
    }
    return busExists_.test(bus);
}

machine::PciAnswer SysfsPciSource::pci(const machine::PciAddress& address,
                                       machine::Bytes& config) const {
    if (address.bus > kMaxBus || address.device > 0x1F || address.function > 7)
        return machine::PciAnswer::NoBus;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        if (!listed_ || (address.bus == 0 && address.device == 0 && address.function == 0)) list();
        if (!functions_.test(bitOf(address.bus, address.device, address.function)))
            return busExists(address.bus) ? machine::PciAnswer::NoFunction
                                          : machine::PciAnswer::NoBus;
    }
    char name[32];
    std::snprintf(name, sizeof name, "0000:%02x:%02x.%x", static_cast<unsigned>(address.bus),
                  static_cast<unsigned>(address.device), static_cast<unsigned>(address.function));
    const std::string file = root_ + "/bus/pci/devices/" + name + "/config";
    std::FILE* in = std::fopen(file.c_str(), "rb");
    // Listed, but gone since: nothing answers there any more.
    if (!in)
        return errno == ENOENT || errno == ENOTDIR ? machine::PciAnswer::NoFunction
                                                   : machine::PciAnswer::Failed;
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
