#include "formats/machine/PhysicalSlotBlock.h"

#include <algorithm>

#include "base/ByteOrder.h"

namespace machine {

std::size_t physicalSlotBlockSize(const PhysicalSlotLayout& layout, std::size_t entries) {
    if (layout.firstEntryOffset == 0) return kSlotBlockHeaderSize;
    return std::max(kSlotBlockHeaderSize, layout.firstEntryOffset + layout.stride * entries);
}

std::vector<std::uint8_t> buildPhysicalSlotBlock(const std::vector<PhysicalSlot>& slots,
                                                 const PhysicalSlotLayout& layout) {
    std::vector<std::uint8_t> block(physicalSlotBlockSize(layout, slots.size()), 0);
    if (layout.firstEntryOffset != 0) {
        for (std::size_t i = 0; i < slots.size(); ++i) {
            const PhysicalSlot& s = slots[i];
            std::size_t at = layout.firstEntryOffset + layout.stride * i;
            le::put32(block.data(), at + kSlotTypeBitsOffset, s.typeBits);
            le::put16(block.data(), at + kSlotPciBusOffset, s.pciBus);
            le::put32(block.data(), at + kSlotDeviceMaskOffset, s.deviceMask);
            le::put32(block.data(), at + kSlotWidthOffset, s.width);
            le::put8(block.data(), at + kSlotPosSlotOffset, s.posSlot);
            le::put8(block.data(), at + kSlotEisaSlotOffset, s.eisaSlot);
            if (s.fromFirmware) {
                le::put16(block.data(), at + kSlotEvidenceMarkOffset, kSlotEvidenceMark);
                le::put8(block.data(), at + kSlotEvidenceOffset,
                         static_cast<std::uint8_t>(
                             (s.firmwareUsage & kSlotEvidenceUsageMask) |
                             (s.nothingAtAddress ? kSlotEvidenceNothingAtAddress : 0)));
            }
        }
    }
    std::fill(block.begin(), block.begin() + kSlotBlockHeaderSize, 0);
    le::put16(block.data(), kSlotBlockCountOffset, layout.count);
    le::put16(block.data(), kSlotBlockStrideOffset, layout.stride);
    le::put16(block.data(), kSlotBlockFirstEntryOffset, layout.firstEntryOffset);
    le::put16(block.data(), kSlotBlockWordHOffset, layout.wordH);
    return block;
}

}  // namespace machine
