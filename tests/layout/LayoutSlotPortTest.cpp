// Slots whose firmware address names the slot's own port, through the loaded library: a
// machine file with the firmware's SMBIOS table and the PCI functions behind the ports, and
// the group 19 rows the layout gatherer writes from the block KOVSYS32 builds of them.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "tests/layout/LayoutMachine.h"
#include "tests/support/BagRows.h"
#include "tests/support/SmbiosTableBuilder.h"

using layouttest::LayoutMachine;
using nlohmann::json;
using testsupport::devfn;

namespace {

json function(int bus, int device, int function, const char* vendor, int baseClass, int subClass,
              int headerType = 0, int secondary = 0) {
    json f = {{"bus", bus},           {"device", device},        {"function", function},
              {"vendorId", vendor},   {"deviceId", "0x1000"},    {"baseClass", baseClass},
              {"subClass", subClass}, {"headerType", headerType}};
    if (headerType == 1) {
        f["primaryBus"] = bus;
        f["secondaryBus"] = secondary;
        f["subordinateBus"] = secondary;
    }
    return f;
}

}  // namespace

TEST(LayoutSlotPorts, ASlotIsDescribedByTheCardBehindItsPort) {
#if defined(_WIN32)
    GTEST_SKIP() << "no hardware-access driver in the Windows build";
#endif
    testsupport::SmbiosTableBuilder t;
    t.slot({"J1 empty root port", 0xB6, 0x0D, 3, 1, 0, 0, devfn(0x1C, 0)})
        .slot({"J2 NVMe behind its port", 0xBB, 0x0A, 4, 2, 0, 0, devfn(0x1C, 4)})
        .slot({"J3 card addressed directly", 0x06, 0x05, 4, 3, 0, 0, devfn(0x0B, 0)})
        .slot({"J4 port to bus 7", 0xB6, 0x0D, 4, 4, 0, 0, devfn(0x01, 0)})
        .slot({"J5 root bus only", 0xB6, 0x0D, 4, 5, 0, 0, 0xFF})
        .end();
    json machine = {
        {"systemInformation", {{"smbiosTable", testsupport::hexString(t.bytes())}}},
        {"hardwareAccess",
         {{"pci",
           {{"functions",
             {function(0, 0, 0, "0x8086", 6, 0), function(0, 1, 0, "0x8086", 6, 4, 1, 7),
              function(0, 0x0B, 0, "0x10B7", 2, 0), function(0, 0x1C, 0, "0x8086", 6, 4, 1, 1),
              function(0, 0x1C, 4, "0x8086", 6, 4, 1, 2), function(2, 0, 0, "0x1000", 1, 0),
              function(7, 0, 0, "0x10DE", 3, 0)}},
            {"buses", {0, 1, 2, 7}}}}}}};
    LayoutMachine m(machine);
    ASSERT_TRUE(m.ok()) << m.error();
    EXPECT_EQ(m.vuzi().Update(m.index("PCIInfo"), nullptr, 0), 1);
    EXPECT_EQ(m.vuzi().Init(m.layout()), 1);
    EXPECT_EQ(m.vuzi().FillDMIInfo(m.index("PCIInfo"), 36, 0, 0), 1);
    EXPECT_EQ(m.vuzi().FillDMIInfo(m.layout(), 19, 0, 0), 1);
    bagrows::Bag bag(m.bagPath());
    ASSERT_TRUE(bag.ok()) << bag.error();

    // Group 36 in scan order: 00:00.0, 00:01.0, 00:0b.0, 00:1c.0, 00:1c.4, 02:00.0.
    auto pciText = [&](std::uint16_t row) {
        auto r = bag.row(36, row);
        return r ? r->text(3) : std::string("<no row>");
    };
    ASSERT_EQ(bag.rowsOf(36).size(), 6u);
    EXPECT_EQ(bag.row(36, 5)->integer(6), 2u) << "the NVMe drive is on bus 2";
    struct Expect {
        std::uint32_t usage;
        std::string description;
    } expected[] = {
        {3, ""},          // nothing on bus 1
        {4, pciText(5)},  // the drive, not the port
        {4, pciText(2)},  // the card at its own address
        {4, pciText(1)},  // bus 7 is beyond the packet: the port stays
        {2, ""},          // no device to look for: the library cannot tell
    };
    for (std::uint16_t i = 0; i < 5; ++i) {
        SCOPED_TRACE("slot " + std::to_string(i + 1));
        auto row = bag.row(19, static_cast<std::uint16_t>(i + 1));
        ASSERT_TRUE(row);
        EXPECT_EQ(row->integer(2), 0x10u);
        EXPECT_EQ(row->integer(4), expected[i].usage);
        EXPECT_EQ(row->text(5), expected[i].description);
    }
    EXPECT_NE(pciText(5), pciText(4)) << "the drive and its port read differently";
    EXPECT_EQ(bag.row(19, 2)->integer(3), 0x0Au) << "the firmware's width is kept";
}
