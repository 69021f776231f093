/*
 * Routes a packet to the text or JSON decoder for its ID and gathers from the bag the texts that
 * the PCI and EISA decoders need. packetKind names the known IDs and hasDecoder rests on it, while
 * printPacket and packetToJson repeat the same cases in their own switches. A new ID must go into
 * all three, or hasDecoder would promise a decoder that the others lack.
 */
#include "host/packets/PacketDecoders.h"

#include "contracts/DmiGroups.h"
#include "host/packets/AdapterReport.h"
#include "host/packets/EisaReport.h"
#include "host/packets/LayoutReport.h"
#include "host/packets/PciReport.h"
#include "host/text/ReportText.h"

namespace host {

namespace {

// The packets carry no texts: the descriptions are those the gatherers wrote to the bag.
host::PciDescriptions pciDescriptions(const BagContents& bag) {
    // Stays empty when the bag lacks the group. A row without a description gets no entry, so the
    // decoder finds no text for it.
    host::PciDescriptions out;
    auto group = bag.find(dmigroup::kPciFunctions);
    if (group == bag.end()) return out;
    for (const auto& [row, attributes] : group->second)
        if (attributes.count(pciattr::kDescription))
            out[row] = bagText(attributes, pciattr::kDescription);
    return out;
}

host::EisaSlotTexts eisaTexts(const BagContents& bag) {
    host::EisaSlotTexts out;
    auto group = bag.find(dmigroup::kEisaSlots);
    if (group == bag.end()) return out;
    // Every row of the group gets an entry here, even one that lacks either attribute, unlike in
    // the PCI map.
    for (const auto& [row, attributes] : group->second)
        out[row] = {bagText(attributes, eisaattr::kDescription),
                    bagText(attributes, eisaattr::kManufacturer)};
    return out;
}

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
    return packetKind(packetId) != nullptr;
}

void printPacket(std::uint32_t packetId, const std::uint8_t* data, std::size_t size,
                 const BagContents& bag, std::ostream& out) {
    // The caller's packetId alone picks the decoder; the PCI and layout decoders then compare the
    // ID stored in the data and report a mismatch.
    switch (packetId) {
        case kAdapterPacketId:
            host::printAdapterPacket(data, size, out);
            return;
        case kPciPacketId:
            host::printPciPacket(data, size, out, pciDescriptions(bag));
            return;
        case kEisaPacketId:
            host::printEisaPacket(data, size, out, eisaTexts(bag));
            return;
        case kLayoutPacketId:
            host::printLayoutPacket(data, size, out);
            return;
    }
    out << "  (no decoder for packet ID " << hex(packetId) << "; " << size << " bytes)\n";
    hexDump(data, size, out);
}

nlohmann::json packetToJson(std::uint32_t packetId, const std::uint8_t* data, std::size_t size,
                            const BagContents& bag) {
    switch (packetId) {
        case kAdapterPacketId:
            return host::adapterPacketToJson(data, size);
        case kPciPacketId:
            return host::pciPacketToJson(data, size, pciDescriptions(bag));
        case kEisaPacketId:
            return host::eisaPacketToJson(data, size, eisaTexts(bag));
        case kLayoutPacketId:
            return host::layoutPacketToJson(data, size);
    }
    // Converts to a JSON null, not to an empty object.
    return nullptr;
}

}  // namespace host
