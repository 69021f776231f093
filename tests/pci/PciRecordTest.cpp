// Byte layouts of the PCI gatherer's record and bus block, and the copy of the physical slot
// entries, against hand-computed bytes.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "gatherers/layout/PhysicalSlotBlock.h"
#include "gatherers/pci/PCIInfoGatherer.h"
#include "gatherers/pci/PciBusBlock.h"
#include "gatherers/pci/PciDeviceRecord.h"

namespace {

// A PCI-to-PCI bridge header (class 06, sub-class 04, programming interface 01) whose fields
// all differ, so that any mix-up of offsets or words shows.
std::vector<std::uint8_t> bridgeConfiguration() {
    std::vector<std::uint8_t> c(pciconfig::kHeaderBytesUsed, 0);
    const std::uint8_t head[16] = {0x86, 0x80, 0x4E, 0x24, 0x07, 0x01, 0x90, 0x02,
                                   0xA3, 0x01, 0x04, 0x06, 0x08, 0x40, 0x81, 0x5C};
    std::copy(head, head + 16, c.begin());
    c[48] = 0x01, c[49] = 0xE0, c[50] = 0xED, c[51] = 0xFE;  // ROM base 0xFEEDE001
    c[60] = 0x0B, c[61] = 0x02, c[62] = 0x11, c[63] = 0x22;
    return c;
}

}  // namespace

TEST(PciDeviceRecord, WordsInPacketOrderWithClassBeforeSubClassBeforeProgIf) {
    auto config = bridgeConfiguration();
    PciDeviceRecord r = PciDeviceRecord::fromConfiguration(config.data(), 0x1E);
    std::uint8_t bytes[PciDeviceRecord::kEncodedSize];
    r.encode(bytes);
    const std::uint8_t expected[36] = {
        0x86, 0x80,  // vendor 8086
        0x4E, 0x24,  // device 244E
        0x07, 0x01,  // command
        0x90, 0x02,  // status
        0xA3, 0x00,  // revision
        0x06, 0x00,  // base class (offset 11)
        0x04, 0x00,  // sub-class (offset 10)
        0x01, 0x00,  // programming interface (offset 9)
        0x08, 0x00,  // cache line size
        0x40, 0x00,  // latency timer
        0x81, 0x00,  // header type
        0x5C, 0x00,  // BIST
        0x1E, 0x00,  // device number of the probe
        0x01, 0xE0,  // low half of the ROM base
        0x0B, 0x00,  // interrupt line
        0x02, 0x00,  // interrupt pin
        0x11, 0x00,  // minimum grant
        0x22, 0x00,  // maximum latency
    };
    EXPECT_EQ(std::vector<std::uint8_t>(bytes, bytes + 36),
              std::vector<std::uint8_t>(expected, expected + 36));

    PciDeviceRecord back = PciDeviceRecord::decode(expected);
    EXPECT_EQ(back.baseClass, 0x06);
    EXPECT_EQ(back.subClass, 0x04);
    EXPECT_EQ(back.progIf, 0x01);
    EXPECT_EQ(back.deviceNumber, 0x1E);
    EXPECT_EQ(back.maxLatency, 0x22);
}

TEST(PciBusBlock, WritesOnlyItsCountOfRecordsAndLeavesTheRestAlone) {
    auto config = bridgeConfiguration();
    PciBusBlock block;
    block.busNumber = 3;
    block.deviceCount = 2;
    block.records[0] = PciDeviceRecord::fromConfiguration(config.data(), 1);
    block.records[1] = PciDeviceRecord::fromConfiguration(config.data(), 2);
    block.records[2] = PciDeviceRecord::fromConfiguration(config.data(), 3);  // not counted

    ASSERT_EQ(PciBusBlock::kEncodedSize, 544u);
    std::vector<std::uint8_t> out(PciBusBlock::kEncodedSize, 0xA5);
    block.encode(out.data());
    EXPECT_EQ(out[0], 3);
    EXPECT_EQ(out[1], 0);
    EXPECT_EQ(out[2], 2);
    EXPECT_EQ(out[3], 0);
    EXPECT_EQ(out[4], 0x86);         // record 0 starts at 4
    EXPECT_EQ(out[4 + 24], 1);       // its device number
    EXPECT_EQ(out[4 + 36 + 24], 2);  // record 1's device number
    for (std::size_t i = 4 + 2 * 36; i < out.size(); ++i)
        ASSERT_EQ(out[i], 0xA5) << "byte " << i << " written past the counted records";
}

namespace {

struct SlotBlockCase {
    const char* what;
    std::size_t size;  // the block's length, allocated exactly
    std::uint16_t count, stride, first;
    bool hasEntries;                  // false: no copy is made (the previous one stays)
    std::vector<std::size_t> starts;  // offsets of the entries that are copied
};

}  // namespace

TEST(PciPhysicalSlots, CopiesOnlyWholeEntriesInsideTheBlock) {
    const SlotBlockCase cases[] = {
        {"two entries, stride 20", 50, 2, 20, 10, true, {10, 30}},
        {"count larger than the block holds", 50, 3, 20, 10, true, {10, 30}},
        {"count 65535", 50, 0xFFFF, 20, 10, true, {10, 30}},
        {"last entry cut by the end", 10 + 19 + 5, 2, 19, 10, true, {10}},
        {"huge stride", 60, 2, 0xFFFF, 10, true, {10}},
        {"first entry past the end", 50, 1, 19, 0x8000, true, {}},
        {"first entry at the very end", 50, 1, 19, 50, true, {}},
        {"stride 0 repeats the first entry", 40, 3, 0, 10, true, {10, 10, 10}},
        {"first entry overlaps the header", 20, 1, 19, 1, true, {1}},
        {"header only, entry promised", 10, 1, 19, 10, true, {}},
        {"no entries: first offset 0", 50, 2, 20, 0, false, {}},
        {"shorter than the header", 9, 0, 0, 0, false, {}},
        {"only four bytes", 4, 0, 0, 0, false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Exactly `size` bytes on the heap, so that a read past the end is caught by the
        // sanitizer build.
        std::unique_ptr<std::uint8_t[]> block(new std::uint8_t[c.size]);
        for (std::size_t i = 0; i < c.size; ++i) block[i] = static_cast<std::uint8_t>(i * 7 + 1);
        auto put16 = [&](std::size_t at, std::uint16_t v) {
            if (at + 1 < c.size) {
                block[at] = static_cast<std::uint8_t>(v);
                block[at + 1] = static_cast<std::uint8_t>(v >> 8);
            }
        };
        put16(2, c.count);
        put16(4, c.stride);
        put16(6, c.first);

        auto copy = parsePhysicalSlotBlock(block.get(), c.size);
        ASSERT_EQ(copy.has_value(), c.hasEntries);
        if (!copy) continue;
        ASSERT_EQ(copy->entries.size(), c.starts.size());
        for (std::size_t e = 0; e < c.starts.size(); ++e)
            for (std::size_t k = 0; k < 19; ++k)
                ASSERT_EQ(copy->entries[e].bytes()[k], block[c.starts[e] + k]) << "entry " << e;
    }
    EXPECT_FALSE(parsePhysicalSlotBlock(nullptr, 100).has_value());
}
