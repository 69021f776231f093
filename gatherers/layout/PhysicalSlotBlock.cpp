#include "gatherers/layout/PhysicalSlotBlock.h"

#include "base/ByteOrder.h"
#include "platform/SystemAPI.h"

std::optional<PhysicalSlotTable> parsePhysicalSlotBlock(const std::uint8_t* block,
                                                        std::size_t size) {
    if (!block || size < kSlotBlockHeaderSize) return std::nullopt;
    std::size_t first = le::get16(block, kSlotBlockFirstEntryOffset);
    if (first == 0) return std::nullopt;
    std::size_t count = le::get16(block, kSlotBlockCountOffset);
    std::size_t stride = le::get16(block, kSlotBlockStrideOffset);

    PhysicalSlotTable table;
    table.wordH = le::get16(block, kSlotBlockWordHOffset);
    for (std::size_t i = 0; i < count; ++i) {
        std::size_t start = first + i * stride;
        if (start > size || size - start < kPhysicalSlotEntrySize) break;
        table.entries.emplace_back(block + start);
    }
    return table;
}

std::optional<PhysicalSlotTable> readPhysicalSlotTable() {
    std::uint16_t length = 0;
    systemAPI.GetPhysSlotConfig(nullptr, &length);
    if (length == 0) return std::nullopt;
    // Everything below stays inside the block allocated here, whatever the library writes
    // into the length word on the second call.
    std::vector<std::uint8_t> block(length, 0);
    if (!systemAPI.GetPhysSlotConfig(block.data(), &length)) return std::nullopt;
    return parsePhysicalSlotBlock(block.data(), block.size());
}
