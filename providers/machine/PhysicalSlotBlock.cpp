#include "providers/machine/PhysicalSlotBlock.h"

#include <algorithm>

#include "base/ByteOrder.h"

namespace machine {

std::size_t physicalSlotBlockSize(const PhysicalSlotLayout& layout, std::size_t entries) {
    if (layout.firstEntryOffset == 0) return kSlotHeaderSize;
    return std::max(kSlotHeaderSize, layout.firstEntryOffset + layout.stride * entries);
}

std::vector<std::uint8_t> buildPhysicalSlotBlock(const std::vector<PhysicalSlot>& slots,
                                                 const PhysicalSlotLayout& layout) {
    std::vector<std::uint8_t> block(physicalSlotBlockSize(layout, slots.size()), 0);
    if (layout.firstEntryOffset != 0) {
        for (std::size_t i = 0; i < slots.size(); ++i) {
            const PhysicalSlot& s = slots[i];
            std::size_t at = layout.firstEntryOffset + layout.stride * i;
            le::put32(block.data(), at + kSlotEntryTypeBits, s.typeBits);
            le::put16(block.data(), at + kSlotEntryPciBus, s.pciBus);
            le::put32(block.data(), at + kSlotEntryDeviceMask, s.deviceMask);
            le::put32(block.data(), at + kSlotEntryWidth, s.width);
            le::put8(block.data(), at + kSlotEntryPosSlot, s.posSlot);
            le::put8(block.data(), at + kSlotEntryEisaSlot, s.eisaSlot);
        }
    }
    std::fill(block.begin(), block.begin() + kSlotHeaderSize, 0);
    le::put16(block.data(), kSlotHeaderCount, layout.count);
    le::put16(block.data(), kSlotHeaderStride, layout.stride);
    le::put16(block.data(), kSlotHeaderFirstEntry, layout.firstEntryOffset);
    le::put16(block.data(), kSlotHeaderWordH, layout.wordH);
    return block;
}

}  // namespace machine
