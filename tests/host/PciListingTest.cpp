// The host's own listing of the machine's PCI functions from a sysfs tree, and what of it the
// PCIInfo format cannot hold.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <set>
#include <tuple>

#include "host/run/PciBeyondFormat.h"
#include "host/run/PciListing.h"
#include "host/system/SysfsPciListing.h"
#include "tests/support/FileOpenWatch.h"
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

// A function as the kernel shows it: the configuration file and, from the same header, the
// attributes the kernel answers from its own copy (modalias, revision, and for a bridge's
// header secondary_bus_number). The kernel takes a bridge's subsystem IDs from elsewhere
// (a capability, or 0x40 of a CardBus header): here 0x8086, 0x7270, so that taking them
// would show.
struct KernelFunction {
    std::string name;
    std::uint16_t vendor, device;
    std::uint8_t revision, progIf, subClass, baseClass, headerType;
    std::uint16_t subVendor, subDevice;
    bool bridgeAttributes = true;  // false: a kernel too old to show secondary_bus_number
};

void addKernelFunction(const std::string& root, const KernelFunction& f) {
    const std::string dir = root + "/bus/pci/devices/" + f.name;
    std::filesystem::create_directories(dir);
    std::string config(64, '\0');
    const std::uint8_t bytes[] = {static_cast<std::uint8_t>(f.vendor),
                                  static_cast<std::uint8_t>(f.vendor >> 8),
                                  static_cast<std::uint8_t>(f.device),
                                  static_cast<std::uint8_t>(f.device >> 8),
                                  0,
                                  0,
                                  0,
                                  0,
                                  f.revision,
                                  f.progIf,
                                  f.subClass,
                                  f.baseClass};
    for (std::size_t i = 0; i < sizeof bytes; ++i) config[i] = static_cast<char>(bytes[i]);
    config[0x0E] = static_cast<char>(f.headerType);
    const bool typeZero = (f.headerType & 0x7F) == 0;
    const std::uint16_t sv = typeZero ? f.subVendor : 0x8086, sd = typeZero ? f.subDevice : 0x7270;
    if (typeZero) {
        config[0x2C] = static_cast<char>(sv & 0xFF);
        config[0x2D] = static_cast<char>(sv >> 8);
        config[0x2E] = static_cast<char>(sd & 0xFF);
        config[0x2F] = static_cast<char>(sd >> 8);
    } else {
        config[0x19] = 0x05;  // the secondary bus, where a type-0 header has other registers
    }
    testsupport::writeFile(dir + "/config", config);
    char alias[80];
    std::snprintf(alias, sizeof alias, "pci:v%08Xd%08Xsv%08Xsd%08Xbc%02Xsc%02Xi%02X\n", f.vendor,
                  f.device, sv, sd, f.baseClass, f.subClass, f.progIf);
    testsupport::writeFile(dir + "/modalias", alias);
    char revision[8];
    std::snprintf(revision, sizeof revision, "0x%02x\n", f.revision);
    testsupport::writeFile(dir + "/revision", revision);
    if (!typeZero && f.bridgeAttributes)
        testsupport::writeFile(dir + "/secondary_bus_number", "5\n");
}

auto fields(const host::PciFunctionSeen& f) {
    return std::make_tuple(f.domain, f.bus, f.device, f.function, f.vendorId, f.deviceId,
                           f.revisionId, f.progIf, f.subClass, f.baseClass, f.subsystem);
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

// The listing takes each function's identity from the kernel's attributes, without opening
// its configuration file, and lists what the configuration bytes would have given: every
// field, and the subsystem IDs only of a type-0 header. Where the attributes are not there,
// or not in the kernel's form, the configuration file gives the function as before.
TEST(PciListing, SysfsTakesTheKernelsCopyAndListsWhatTheHeaderHolds) {
    const KernelFunction functions[] = {
        {"0000:00:00.0", 0x8086, 0x29c0, 0x02, 0x00, 0x00, 0x06, 0x80, 0x1af4, 0x1100},
        {"0000:00:01.0", 0x8086, 0x244e, 0xd9, 0x01, 0x04, 0x06, 0x01, 0, 0},
        {"0000:00:02.0", 0x1180, 0x0476, 0x33, 0x00, 0x07, 0x06, 0x02, 0, 0},
        {"0000:00:03.0", 0x1af4, 0x1041, 0x01, 0x00, 0x00, 0x02, 0x00, 0x1af4, 0x1100},
        {"0000:00:1f.3", 0x8086, 0x54c8, 0x01, 0x80, 0x03, 0x04, 0x00, 0x1043, 0x8882},
        {"0001:3a:00.0", 0x144d, 0xa808, 0x00, 0x02, 0x08, 0x01, 0x00, 0x144d, 0xa801},
        // A type-0 header with a bridge's class, seen by a kernel too old to show the bridge
        // attribute: the header type is asked of the configuration file.
        {"0000:00:04.0", 0x10b5, 0x8749, 0xca, 0x00, 0x04, 0x06, 0x00, 0x10b5, 0x8749, false},
    };
    testsupport::ScratchDir kernel(false), configOnly(false);
    for (const KernelFunction& f : functions) {
        addKernelFunction(kernel.path(), f);
        addKernelFunction(configOnly.path(), f);
        for (const char* attribute : {"modalias", "revision"})
            std::filesystem::remove(configOnly.path() + "/bus/pci/devices/" + f.name + "/" +
                                    attribute);
    }
    // Attributes not in the kernel's form: the configuration file is read instead.
    addKernelFunction(kernel.path(), {"0000:00:05.0", 0x1af4, 0x1042, 0x01, 0x00, 0x00, 0x01, 0x00,
                                      0x1af4, 0x0002});
    addKernelFunction(configOnly.path(), {"0000:00:05.0", 0x1af4, 0x1042, 0x01, 0x00, 0x00, 0x01,
                                          0x00, 0x1af4, 0x0002});
    testsupport::writeFile(kernel.path() + "/bus/pci/devices/0000:00:05.0/modalias",
                           "pci:v1af4d1042\n");

    testsupport::FileOpenWatch watch;
    std::set<std::string> configs;
    for (const char* name : {"0000:00:00.0", "0000:00:01.0", "0000:00:02.0", "0000:00:03.0",
                             "0000:00:04.0", "0000:00:05.0", "0000:00:1f.3", "0001:3a:00.0"}) {
        const std::string config = kernel.path() + "/bus/pci/devices/" + name + "/config";
        ASSERT_TRUE(watch.watch(config)) << config;
        configs.insert(config);
    }
    const host::PciListing listing = host::sysfsPciListing(kernel.path());
    EXPECT_EQ(watch.opened(),
              (std::set<std::string>{kernel.path() + "/bus/pci/devices/0000:00:04.0/config",
                                     kernel.path() + "/bus/pci/devices/0000:00:05.0/config"}));
    const host::PciListing before = host::sysfsPciListing(configOnly.path());
    ASSERT_EQ(listing.functions.size(), 8u);
    ASSERT_EQ(before.functions.size(), 8u);
    for (std::size_t i = 0; i < listing.functions.size(); ++i)
        EXPECT_EQ(fields(listing.functions[i]), fields(before.functions[i]))
            << host::pciDomainAddressText(listing.functions[i]);
    EXPECT_EQ(listing.functions[1].subsystem, std::nullopt) << "a PCI-to-PCI bridge";
    EXPECT_EQ(listing.functions[2].subsystem, std::nullopt) << "a CardBus bridge";
    EXPECT_EQ(listing.functions[4].subsystem,
              std::make_pair(std::uint16_t{0x10b5}, std::uint16_t{0x8749}));
    EXPECT_EQ(listing.functions[6].revisionId, 0x01);
    EXPECT_EQ(listing.functions[6].progIf, 0x80);
    EXPECT_EQ(listing.functions[6].subClass, 0x03);
    EXPECT_EQ(listing.functions[6].baseClass, 0x04);
    EXPECT_EQ(listing.functions[7].domain, 1u);
}

// This machine's own functions: the kernel's copy gives what their configuration bytes hold.
TEST(PciListing, LiveMachineListsWhatTheConfigurationHolds) {
    const host::PciListing listing = host::sysfsPciListing("/sys");
    if (!listing.looked || listing.functions.empty())
        GTEST_SKIP() << "this machine shows no PCI function in /sys";
    for (const host::PciFunctionSeen& f : listing.functions) {
        const std::string dir = "/sys/bus/pci/devices/" + host::pciDomainAddressText(f);
        const std::string config = testsupport::readFile(dir + "/config");
        ASSERT_GE(config.size(), 0x30u) << dir;
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(config.data());
        host::PciFunctionSeen expected =
            host::functionFromConfiguration(f.bus, f.device, f.function, bytes, config.size());
        expected.domain = f.domain;
        if ((bytes[0x0E] & 0x7F) == 0)
            expected.subsystem.emplace(bytes[0x2C] | bytes[0x2D] << 8,
                                       bytes[0x2E] | bytes[0x2F] << 8);
        EXPECT_EQ(fields(f), fields(expected)) << dir;
    }
    RecordProperty("functions", std::to_string(listing.functions.size()));
}
#endif
