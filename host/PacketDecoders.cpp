#include "host/PacketDecoders.h"

#include "host/HexText.h"

// The decoders are separate modules; each is used as soon as it is part of the tree (its
// header for the declarations, its source file for the definitions).
#if __has_include("host/AdapterReport.h") && __has_include("host/AdapterReport.cpp")
#include "host/AdapterReport.h"
#define HOST_HAS_ADAPTER_REPORT 1
#endif
#if __has_include("host/PciReport.h") && __has_include("host/PciReport.cpp")
#include "host/PciReport.h"
#define HOST_HAS_PCI_REPORT 1
#endif
#if __has_include("host/EisaReport.h") && __has_include("host/EisaReport.cpp")
#include "host/EisaReport.h"
#define HOST_HAS_EISA_REPORT 1
#endif
#if __has_include("host/LayoutReport.h") && __has_include("host/LayoutReport.cpp")
#include "host/LayoutReport.h"
#define HOST_HAS_LAYOUT_REPORT 1
#endif

namespace host {

namespace {

constexpr std::uint32_t kPciGroup = 36;
constexpr std::uint32_t kPciDescriptionAttribute = 3;
constexpr std::uint32_t kEisaGroup = 37;
constexpr std::uint32_t kEisaDescriptionAttribute = 3;
constexpr std::uint32_t kEisaManufacturerAttribute = 4;

#if defined(HOST_HAS_PCI_REPORT)
report::PciDescriptions pciDescriptions(const BagContents& bag) {
    report::PciDescriptions out;
    auto group = bag.find(kPciGroup);
    if (group == bag.end()) return out;
    for (const auto& [row, attributes] : group->second) {
        auto it = attributes.find(kPciDescriptionAttribute);
        if (it != attributes.end() && std::holds_alternative<std::string>(it->second))
            out[row] = std::get<std::string>(it->second);
    }
    return out;
}
#endif

#if defined(HOST_HAS_EISA_REPORT)
report::EisaSlotTexts eisaTexts(const BagContents& bag) {
    report::EisaSlotTexts out;
    auto group = bag.find(kEisaGroup);
    if (group == bag.end()) return out;
    for (const auto& [row, attributes] : group->second)
        out[row] = {bagText(attributes, kEisaDescriptionAttribute),
                    bagText(attributes, kEisaManufacturerAttribute)};
    return out;
}
#endif

}  // namespace

const char* packetKind(std::uint32_t packetId) {
    switch (packetId) {
        case kAdapterPacketId:
            return "AdapterData";
        case kPciPacketId:
            return "PCIInfo";
        case kEisaPacketId:
            return "EISAInfo";
        case kLayoutPacketId:
            return "DetailedLayoutInfo";
    }
    return nullptr;
}

bool hasDecoder(std::uint32_t packetId) {
    switch (packetId) {
#if defined(HOST_HAS_ADAPTER_REPORT)
        case kAdapterPacketId:
            return true;
#endif
#if defined(HOST_HAS_PCI_REPORT)
        case kPciPacketId:
            return true;
#endif
#if defined(HOST_HAS_EISA_REPORT)
        case kEisaPacketId:
            return true;
#endif
#if defined(HOST_HAS_LAYOUT_REPORT)
        case kLayoutPacketId:
            return true;
#endif
    }
    return false;
}

void printPacket(std::uint32_t packetId, const std::uint8_t* data, std::size_t size,
                 [[maybe_unused]] const BagContents& bag, std::ostream& out) {
    switch (packetId) {
#if defined(HOST_HAS_ADAPTER_REPORT)
        case kAdapterPacketId:
            report::printAdapterPacket(data, size, out);
            return;
#endif
#if defined(HOST_HAS_PCI_REPORT)
        case kPciPacketId:
            report::printPciPacket(data, size, out, pciDescriptions(bag));
            return;
#endif
#if defined(HOST_HAS_EISA_REPORT)
        case kEisaPacketId:
            report::printEisaPacket(data, size, out, eisaTexts(bag));
            return;
#endif
#if defined(HOST_HAS_LAYOUT_REPORT)
        case kLayoutPacketId:
            report::printLayoutPacket(data, size, out);
            return;
#endif
    }
    out << "  (no decoder for packet ID " << hex(packetId) << "; " << size << " bytes)\n";
    hexDump(data, size, out);
}

nlohmann::json packetToJson(std::uint32_t packetId, [[maybe_unused]] const std::uint8_t* data,
                            [[maybe_unused]] std::size_t size,
                            [[maybe_unused]] const BagContents& bag) {
    switch (packetId) {
#if defined(HOST_HAS_ADAPTER_REPORT)
        case kAdapterPacketId:
            return report::adapterPacketToJson(data, size);
#endif
#if defined(HOST_HAS_PCI_REPORT)
        case kPciPacketId:
            return report::pciPacketToJson(data, size, pciDescriptions(bag));
#endif
#if defined(HOST_HAS_EISA_REPORT)
        case kEisaPacketId:
            return report::eisaPacketToJson(data, size, eisaTexts(bag));
#endif
#if defined(HOST_HAS_LAYOUT_REPORT)
        case kLayoutPacketId:
            return report::layoutPacketToJson(data, size);
#endif
    }
    return nullptr;
}

}  // namespace host
