// The firmware's SMBIOS structure table, of any content, turned into physical slot entries
// and into the physical slot block that KOVSYS32 answers with; the slot addresses followed
// through a PCI topology whose configuration bytes are slices of the same input.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "formats/machine/PhysicalSlotBlock.h"
#include "providers/kovsys32/SmbiosSlotTable.h"
#include "providers/machine/SlotResolution.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

// Function b:d.f answers with the input's bytes from offset 8 x (d x 8 + f) + b, of a length
// the byte there chooses (a bus with an odd number has nothing).
class InputTopology : public machine::PciTopology {
  public:
    InputTopology(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    std::optional<machine::Bytes> configuration(const machine::PciAddress& a) const override {
        if (a.bus & 1) return std::nullopt;
        const std::size_t at = 8 * (a.device * 8u + a.function) + (a.bus & 0xFF);
        if (at >= size_) return std::nullopt;
        const std::size_t n = std::min<std::size_t>(data_[at] + 3u, size_ - at);
        return machine::Bytes(data_ + at, data_ + at + n);
    }

  private:
    const std::uint8_t* data_;
    std::size_t size_;
};

}  // namespace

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

    const InputTopology topology(table.get(), size);
    for (const smbios::SystemSlot& s : smbios::systemSlots(table.get(), size, kMaxPhysicalSlots)) {
        machine::PhysicalSlot slot = physicalSlotOf(s);
        const machine::PhysicalSlot before = slot;
        if (machine::resolveSlotPort(slot, s.function(), topology) &&
            (slot.pciBus > machine::kHighestPacketBus || slot.pciBus <= before.pciBus ||
             slot.deviceMask != 1 || slot.width != before.width))
            fuzzsupport::fail(
                "a slot resolved to a bus the packet cannot hold, or not below its port");
        if (smbios::slotTypeName(s.type).empty() ||
            smbios::currentUsageName(s.currentUsage).empty())
            fuzzsupport::fail("a slot without a type or usage name");
    }
    return 0;
}
