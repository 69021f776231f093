#include "providers/kovrdx/RdxDevice.h"

#include <algorithm>
#include <cstring>

#include "base/ByteOrder.h"

namespace {

// What a read of an absent function's vendor ID yields.
constexpr std::uint8_t kNoFunctionBytes[] = {0xFF, 0xFF};

bool pciReply(const QuerySource& source, std::uint32_t bus, std::uint32_t slot,
              std::uint8_t* output, std::uint32_t outputLength, std::uint32_t& returned) {
    if (slot & ~kPciSlotMask) return false;
    if (!output || outputLength < pcireply::kConfiguration) return false;
    machine::PciAddress address;
    address.bus = bus;
    address.device = static_cast<std::uint8_t>(slot & kPciSlotDeviceMask);
    address.function = static_cast<std::uint8_t>(slot >> kPciSlotFunctionShift);
    machine::Bytes config;
    switch (source.pci(address, config)) {
        case machine::PciAnswer::Failed:
            return false;
        case machine::PciAnswer::NoBus:
            config.clear();
            break;
        case machine::PciAnswer::NoFunction:
            config.assign(std::begin(kNoFunctionBytes), std::end(kNoFunctionBytes));
            break;
        case machine::PciAnswer::Present:
            break;
    }
    // The length says what was delivered, so a short buffer never gets a longer length.
    std::uint32_t n = std::min<std::uint32_t>(static_cast<std::uint32_t>(config.size()),
                                              outputLength - pcireply::kConfiguration);
    n = std::min<std::uint32_t>(n, pcireply::kConfigurationSize);
    le::put32(output, pcireply::kLength, n);
    if (n) std::memcpy(output + pcireply::kConfiguration, config.data(), n);
    returned = pcireply::kConfiguration + n;
    return true;
}

bool eisaReply(const QuerySource& source, std::uint32_t slot, std::uint8_t* output,
               std::uint32_t outputLength, std::uint32_t& returned) {
    if (!output && outputLength) return false;
    machine::Bytes reply;
    if (!source.eisa(slot, reply)) return false;
    std::uint32_t n =
        std::min<std::uint32_t>(static_cast<std::uint32_t>(reply.size()), outputLength);
    if (n) std::memcpy(output, reply.data(), n);
    returned = n;
    return true;
}

}  // namespace

bool answerQuery(const QuerySource& source, std::uint32_t code, const void* input,
                 std::uint32_t inputLength, void* output, std::uint32_t outputLength,
                 std::uint32_t& returned) {
    returned = 0;
    if (code != IOCTL_HWACCESS_QUERY || !input || inputLength < kQueryRequestSize) return false;
    const std::uint32_t kind = le::get32(input, queryrequest::kKind);
    const std::uint32_t bus = le::get32(input, queryrequest::kBus);
    const std::uint32_t slot = le::get32(input, queryrequest::kSlot);
    auto* out = static_cast<std::uint8_t*>(output);
    if (kind == kQueryPciConfig) return pciReply(source, bus, slot, out, outputLength, returned);
    if (kind == kQueryEisaSlot) return eisaReply(source, slot, out, outputLength, returned);
    return false;
}
