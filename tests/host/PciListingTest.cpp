// The host's own listing of the machine's PCI functions from a sysfs tree, and what of it the
// PCIInfo format cannot hold.
#include <gtest/gtest.h>

#include <filesystem>

#include "host/run/PciBeyondFormat.h"
#include "host/system/SysfsPciListing.h"
#include "tests/support/TestEnvironment.h"

#if !defined(_WIN32)
namespace {

// A function's configuration file; bytes 0x2C to 0x2F hold 0x1af4, 0x1100 (a type-0
// header's subsystem IDs, a bridge's other registers).
void addFunction(const std::string& root, const std::string& name, std::uint16_t vendor,
                 std::uint16_t device, std::uint8_t baseClass, std::uint8_t headerType = 0,
                 std::size_t size = 64) {
    const std::string dir = root + "/bus/pci/devices/" + name;
    std::filesystem::create_directories(dir);
    std::string config(64, '\0');
    config[0] = static_cast<char>(vendor & 0xFF);
    config[1] = static_cast<char>(vendor >> 8);
    config[2] = static_cast<char>(device & 0xFF);
    config[3] = static_cast<char>(device >> 8);
    config[11] = static_cast<char>(baseClass);
    config[0x0E] = static_cast<char>(headerType);
    const char subsystem[] = {'\xf4', '\x1a', '\x00', '\x11'};
    config.replace(0x2C, 4, subsystem, 4);
    testsupport::writeFile(dir + "/config", config.substr(0, size));
}

}  // namespace

// The address texts are printf's zero-filled lower-case hexadecimal, wider where a value
// needs more digits than the field's least.
TEST(PciListing, AddressTextsAreWhatPrintfWrites) {
    const std::uint32_t values[][4] = {{0, 0, 0, 0},
                                       {0, 0x3a, 0x1f, 7},
                                       {0x10000, 0xe0, 0x17, 0},
                                       {0xffff, 0xff, 0x1f, 7},
                                       {1, 0x100, 0x20, 8},
                                       {0xffffffff, 0xffffffff, 0xab, 0x1c}};
    for (const auto& v : values) {
        host::PciFunctionSeen f;
        f.domain = v[0];
        f.bus = v[1];
        f.device = static_cast<std::uint8_t>(v[2]);
        f.function = static_cast<std::uint8_t>(v[3]);
        char expected[64];
        std::snprintf(expected, sizeof expected, "%04x:%02x:%02x.%x", v[0], v[1], v[2] & 0xFF,
                      v[3] & 0xFF);
        EXPECT_EQ(host::pciDomainAddressText(f), expected);
        std::snprintf(expected, sizeof expected, "%02x:%02x.%x", v[1], v[2] & 0xFF, v[3] & 0xFF);
        EXPECT_EQ(host::pciAddressText(f.bus, f.device, f.function), expected);
        EXPECT_EQ(host::pciShortAddressText(f),
                  v[0] == 0 ? std::string(expected) : host::pciDomainAddressText(f));
        std::snprintf(expected, sizeof expected, "%04x", v[0]);
        EXPECT_EQ(host::pciDomainText(f.domain), expected);
    }
}

TEST(PciListing, SysfsGivesEveryDomainInAddressOrderAndTheRestIsBeyondTheFormat) {
    testsupport::ScratchDir root(false);
    // 17 functions on bus 0 (given out of order), one on bus 0x3a, two in other domains (a
    // segment of a multi-segment server, a domain of five digits).
    for (int i = 16; i >= 0; --i) {
        char name[32];
        std::snprintf(name, sizeof name, "0000:00:%02x.%x", i / 8, i % 8);
        addFunction(root.path(), name, 0x8086, static_cast<std::uint16_t>(0x1000 + i), 6);
    }
    addFunction(root.path(), "10000:e0:17.0", 0x8086, 0x9a0b, 1);
    addFunction(root.path(), "0000:3a:00.0", 0x144d, 0xa808, 1);
    addFunction(root.path(), "0001:00:00.0", 0x10de, 0x0001, 3);
    std::filesystem::create_directories(root.file("bus/pci/devices/not-a-function"));

    const host::PciListing listing = host::sysfsPciListing(root.path());
    ASSERT_TRUE(listing.looked);
    ASSERT_EQ(listing.functions.size(), 20u);
    EXPECT_EQ(listing.functions[0].deviceId, 0x1000);
    EXPECT_EQ(listing.functions[16].device, 2);
    EXPECT_EQ(listing.functions[17].bus, 0x3au);
    EXPECT_EQ(listing.functions[17].baseClass, 1);

    const host::PciBeyond beyond = host::findPciBeyond(listing);
    std::vector<std::pair<std::string, std::string>> left;
    for (const auto& b : beyond.beyond)
        left.emplace_back(host::pciDomainAddressText(b.function), b.reason);
    EXPECT_EQ(left, (std::vector<std::pair<std::string, std::string>>{
                        {"0000:00:01.7", "bus 00 has more than 15 functions"},
                        {"0000:00:02.0", "bus 00 has more than 15 functions"},
                        {"0000:3a:00.0", "bus 3a is beyond bus 04"},
                        {"0001:00:00.0", "domain 0001 is beyond domain 0000"},
                        {"10000:e0:17.0", "domain 10000 is beyond domain 0000"}}));
    // Every function is marked: the first 15 of bus 0 are held, in the listing's order.
    ASSERT_EQ(beyond.functions.size(), 20u);
    for (std::size_t i = 0; i < beyond.functions.size(); ++i)
        EXPECT_EQ(beyond.functions[i].reason.empty(), i < 15) << i;
    EXPECT_EQ(host::pciShortAddressText(beyond.beyond[2].function), "3a:00.0");
    EXPECT_EQ(host::pciShortAddressText(beyond.beyond[3].function), "0001:00:00.0");

    // The subsystem IDs come with a type-0 header (also of a multi-function device), never
    // from a bridge's registers at the same place or from a file too short to hold them.
    for (const host::PciFunctionSeen& f : listing.functions)
        EXPECT_EQ(f.subsystem, std::make_pair(std::uint16_t{0x1af4}, std::uint16_t{0x1100}));
    testsupport::ScratchDir kinds(false);
    addFunction(kinds.path(), "0000:00:00.0", 0x8086, 0x29c0, 6, 0x80);
    addFunction(kinds.path(), "0000:00:01.0", 0x8086, 0x244e, 6, 0x01);
    addFunction(kinds.path(), "0000:00:02.0", 0x1180, 0x0476, 6, 0x02);
    addFunction(kinds.path(), "0000:00:03.0", 0x1af4, 0x1000, 2, 0x00, 0x2E);
    const host::PciListing kinded = host::sysfsPciListing(kinds.path());
    ASSERT_EQ(kinded.functions.size(), 4u);
    EXPECT_EQ(kinded.functions[0].subsystem,
              std::make_pair(std::uint16_t{0x1af4}, std::uint16_t{0x1100}));
    EXPECT_EQ(kinded.functions[1].subsystem, std::nullopt) << "a PCI-to-PCI bridge";
    EXPECT_EQ(kinded.functions[2].subsystem, std::nullopt) << "a CardBus bridge";
    EXPECT_EQ(kinded.functions[3].subsystem, std::nullopt) << "46 bytes";
    EXPECT_EQ(kinded.functions[3].deviceId, 0x1000);

    // No sysfs: nothing looked at, nothing claimed.
    const host::PciListing none = host::sysfsPciListing(root.file("missing"));
    EXPECT_FALSE(none.looked);
    EXPECT_TRUE(host::findPciBeyond(none).beyond.empty());
}
#endif
