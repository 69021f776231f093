// The firmware's SMBIOS structure table, of any content, turned into physical slot entries
// and into the physical slot block that KOVSYS32 answers with.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "providers/kovsys32/SmbiosSlotTable.h"
#include "providers/machine/PhysicalSlotBlock.h"
#include "tests/fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // A copy of exactly the table's size: a read past it shows.
    std::unique_ptr<std::uint8_t[]> table(new std::uint8_t[size]);
    if (size) std::memcpy(table.get(), data, size);
    const std::vector<machine::PhysicalSlot> slots = smbiosSystemSlots(table.get(), size);
    if (slots.size() > kMaxPhysicalSlots) fuzzsupport::fail("more slots than a block can hold");
    machine::PhysicalSlotLayout layout;
    layout.count = static_cast<std::uint16_t>(slots.size());
    const std::vector<std::uint8_t> block = machine::buildPhysicalSlotBlock(slots, layout);
    if (block.size() > 0xFFFF)
        fuzzsupport::fail("a physical slot block longer than its length word");
    return 0;
}
