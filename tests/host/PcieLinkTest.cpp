// The PCI Express link readings from configuration bytes, sysfs words and recorded
// configuration-manager properties, and the verdicts per link and per slot.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>

#include "formats/cfgmgr/CfgmgrRecording.h"
#include "formats/smbios/SmbiosSystemSlots.h"
#include "host/packets/PcieLink.h"
#include "host/run/LinkHealth.h"
#include "host/run/LinkSources.h"
#include "host/system/SysfsPcieLinks.h"
#include "tests/host/PcieConfigBuilder.h"
#include "tests/support/FileOpenWatch.h"
#include "tests/support/TestEnvironment.h"

using linktest::Express;
using linktest::Function;

namespace {

host::PcieCapabilityScan scan(const std::vector<std::uint8_t>& b, std::size_t size = 256) {
    return host::linkFromConfiguration(b.data(), std::min(size, b.size()));
}

std::vector<std::uint8_t> hexBytes(const std::string& text) {
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i + 1 < text.size();) {
        if (text[i] == ' ') {
            ++i;
            continue;
        }
        out.push_back(static_cast<std::uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
        i += 2;
    }
    return out;
}

const host::LinkView& view(const host::LinkHealth& h, const std::string& address) {
    for (const auto& v : h.links)
        if (host::linkAddressText(v.address) == address) return v;
    ADD_FAILURE() << "no link view for " << address;
    static host::LinkView none;
    return none;
}

std::vector<std::string> kinds(const std::vector<host::LinkFinding>& findings) {
    std::vector<std::string> out;
    for (const auto& f : findings) out.push_back(host::linkFindingName(f.kind));
    return out;
}

}  // namespace

// One capability written out byte by byte, independent of the builder: the capability at
// 0x40 (the first byte after the header), a root port, LnkCap 8 GT/s x4 with data link
// layer active reporting, LnkSta 2.5 GT/s x4 with the link active, LnkCap2 2.5 to 8 GT/s.
TEST(PcieLink, HandWrittenCapabilityDecodes) {
    std::vector<std::uint8_t> b(256, 0);
    const auto header = hexBytes("86 80 38 a3 07 04 10 00 f0 00 04 06 00 00 01 00");
    std::copy(header.begin(), header.end(), b.begin());
    b[0x34] = 0x40;
    const auto cap = hexBytes(
        "10 00 42 01 00 80 00 00 00 00 00 00 43 00 10 07 00 00 41 20 00 00 00 00"
        "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 0e 00 00 00");
    std::copy(cap.begin(), cap.end(), b.begin() + 0x40);
    const host::PcieCapabilityScan s = scan(b);
    ASSERT_EQ(s.state, host::PcieCapabilityState::Read);
    EXPECT_EQ(s.offset, 0x40u);
    const host::PcieLinkReading& r = s.reading;
    EXPECT_EQ(r.portType, std::optional<std::uint8_t>(4));
    EXPECT_EQ(r.maxSpeed, std::optional<std::uint8_t>(3));
    EXPECT_EQ(r.maxWidth, std::optional<std::uint8_t>(4));
    EXPECT_EQ(r.currentSpeed, std::optional<std::uint8_t>(1));
    EXPECT_EQ(r.currentWidth, std::optional<std::uint8_t>(4));
    EXPECT_EQ(r.linkActive, std::optional<bool>(true));
    EXPECT_EQ(r.supportedSpeeds, (std::optional<std::vector<std::uint8_t>>{{1, 2, 3}}));
}

// Every port type, speed code and width through the fields, each field with a value of its
// own so that a field read from its neighbour's bits shows.
TEST(PcieLink, EveryPortTypeSpeedAndWidth) {
    struct Case {
        std::uint8_t portType, maxSpeed, maxWidth, speed, width, supported;
    };
    const Case cases[] = {
        {0, 1, 1, 1, 1, 0x01},   {1, 2, 2, 1, 2, 0x03},   {4, 3, 4, 2, 4, 0x07},
        {5, 4, 8, 3, 8, 0x0F},   {6, 5, 12, 4, 12, 0x1F}, {7, 6, 16, 5, 16, 0x3F},
        {8, 6, 32, 6, 16, 0x3F},
    };
    for (const Case& c : cases) {
        Function f;
        f.express = Express{c.portType, c.maxSpeed, c.maxWidth, c.speed, c.width, 2, c.supported};
        const auto s = scan(linktest::configBytes(f));
        SCOPED_TRACE("port type " + std::to_string(c.portType));
        ASSERT_EQ(s.state, host::PcieCapabilityState::Read);
        EXPECT_EQ(s.reading.portType, c.portType);
        EXPECT_EQ(s.reading.maxSpeed, c.maxSpeed);
        EXPECT_EQ(s.reading.maxWidth, c.maxWidth);
        EXPECT_EQ(s.reading.currentSpeed, c.speed);
        EXPECT_EQ(s.reading.currentWidth, c.width);
        ASSERT_TRUE(s.reading.supportedSpeeds);
        EXPECT_EQ(s.reading.supportedSpeeds->size(), static_cast<std::size_t>(c.maxSpeed));
        EXPECT_EQ(s.reading.linkActive, std::nullopt) << "not reported without LnkCap bit 20";
    }
    const char* const speeds[] = {"2.5", "5", "8", "16", "32", "64"};
    for (std::uint8_t code = 1; code <= 6; ++code)
        EXPECT_EQ(host::speedText(code), std::optional<std::string>(speeds[code - 1]));
    EXPECT_EQ(host::speedText(0), std::nullopt);
    EXPECT_EQ(host::speedText(7), std::nullopt);
    EXPECT_EQ(host::speedTransfersPerSecond(1), std::optional<double>(2.5e9));
}

// Absent, not read and broken lists are three different answers; none reads out of bounds
// or walks forever.
TEST(PcieLink, CapabilityListEdges) {
    Function plain;
    const auto noList = linktest::configBytes(plain);
    EXPECT_EQ(scan(noList).state, host::PcieCapabilityState::Absent);

    Function express;
    express.express = Express{0, 3, 4, 3, 4};
    const auto full = linktest::configBytes(express);
    EXPECT_EQ(scan(full, 64).state, host::PcieCapabilityState::NotReadable)
        << "an unprivileged reader's 64 bytes do not reach the capability";
    EXPECT_EQ(scan(full, 0x48 + 0x13).state, host::PcieCapabilityState::NotReadable)
        << "Link Status cut off";
    EXPECT_EQ(scan(full, 0x48 + 0x14).state, host::PcieCapabilityState::Read);
    EXPECT_FALSE(scan(full, 0x48 + 0x14).reading.supportedSpeeds)
        << "Link Capabilities 2 was not read";

    auto loop = full;
    loop[0x41] = 0x40;  // the power management capability points at itself
    EXPECT_EQ(scan(loop).state, host::PcieCapabilityState::Absent);
    auto intoHeader = full;
    intoHeader[0x41] = 0x20;
    EXPECT_EQ(scan(intoHeader).state, host::PcieCapabilityState::Absent);

    auto atEnd = full;
    atEnd[0x41] = 0xF8;  // a capability whose link registers would lie past byte 255
    atEnd[0xF8] = 0x10;
    EXPECT_EQ(scan(atEnd).state, host::PcieCapabilityState::NotReadable);

    Function versionOne;
    versionOne.express = Express{0, 1, 1, 1, 1, 1, 0x3F};
    EXPECT_FALSE(scan(linktest::configBytes(versionOne)).reading.supportedSpeeds)
        << "Link Capabilities 2 exists from version 2 on";

    Function integrated;
    integrated.express = Express{9, 3, 4, 3, 4};
    const auto s = scan(linktest::configBytes(integrated));
    EXPECT_EQ(s.state, host::PcieCapabilityState::Read);
    EXPECT_FALSE(s.reading.maxWidth) << "an integrated endpoint's link registers are reserved";
}

TEST(PcieLink, SysfsAndConfigurationManagerWords) {
    const std::pair<const char*, std::optional<std::uint8_t>> speeds[] = {
        {"2.5 GT/s PCIe\n", 1}, {"5.0 GT/s PCIe", 2},        {"5 GT/s", 2},
        {"8.0 GT/s PCIe", 3},   {"16.0 GT/s PCIe", 4},       {"32.0 GT/s PCIe", 5},
        {"64.0 GT/s PCIe", 6},  {"Unknown", std::nullopt},   {"2.5GT/s", std::nullopt},
        {"", std::nullopt},     {"-8.0 GT/s", std::nullopt}, {"10 GT/s", std::nullopt},
    };
    for (const auto& [text, code] : speeds) EXPECT_EQ(host::speedFromSysfs(text), code) << text;
    const std::pair<const char*, std::optional<std::uint8_t>> widths[] = {
        {"16\n", 16}, {"0", 0}, {"x16", std::nullopt}, {"", std::nullopt}, {"255", std::nullopt},
    };
    for (const auto& [text, w] : widths) EXPECT_EQ(host::widthFromSysfs(text), w) << text;
    // The configuration manager numbers device types its own way.
    const std::pair<std::uint32_t, std::optional<std::uint8_t>> types[] = {
        {0, std::nullopt},
        {1, std::nullopt},
        {2, 0},
        {3, 1},
        {4, 9},
        {5, std::nullopt},
        {8, 4},
        {9, 5},
        {10, 6},
        {11, 7},
        {12, 8},
        {13, std::nullopt},
    };
    for (const auto& [type, port] : types) EXPECT_EQ(host::portTypeFromCfgmgr(type), port) << type;
}

// A bridge above an endpoint: the verdict compares the link with the smaller of the two
// ends' maxima, so a port that limits the card is no downgrade.
TEST(LinkHealth, BelowBothEndsAndLimitedByThePort) {
    struct Case {
        const char* name;
        Express port, card;
        std::optional<bool> widthBelow, speedBelow;
        std::vector<std::string> findings;
    };
    const Case cases[] = {
        {"width", {4, 3, 16, 3, 8}, {0, 3, 16, 3, 8}, true, false, {"width-below-both-ends"}},
        {"speed", {4, 3, 4, 1, 4}, {0, 3, 4, 1, 4}, false, true, {"speed-below-both-ends"}},
        {"port narrower", {4, 3, 8, 3, 8}, {0, 3, 16, 3, 8}, false, false, {"limited-by-port"}},
        {"port slower", {4, 2, 4, 2, 4}, {0, 3, 4, 2, 4}, false, false, {"limited-by-port"}},
        {"card narrower", {6, 3, 8, 3, 1}, {1, 3, 1, 3, 1}, false, false, {}},
        {"both",
         {4, 4, 16, 1, 2},
         {0, 4, 16, 1, 2},
         true,
         true,
         {"width-below-both-ends", "speed-below-both-ends"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Function port = linktest::make(0, 1, 0);
        port.secondaryBus = 5;
        port.express = c.port;
        Function card = linktest::make(5, 0, 0);
        card.express = c.card;
        host::LinkInputs in;
        for (const Function& f : {port, card}) {
            const auto b = linktest::configBytes(f);
            in.functions.push_back(host::linkInputFromConfiguration({f.bus, f.device, f.function},
                                                                    b.data(), b.size()));
        }
        const host::LinkHealth h = host::buildLinkHealth(in, nullptr);
        const host::LinkView& v = view(h, "05:00.0");
        EXPECT_EQ(v.port, (host::LinkAddress{0, 1, 0}));
        EXPECT_EQ(v.widthBelowBothEnds, c.widthBelow);
        EXPECT_EQ(v.speedBelowBothEnds, c.speedBelow);
        EXPECT_EQ(kinds(v.findings), c.findings);
        EXPECT_TRUE(view(h, "00:01.0").findings.empty()) << "a port is judged through its card";
    }
    // No bridge above: no verdict, said so.
    Function alone = linktest::make(3, 0, 0);
    alone.express = Express{0, 3, 16, 3, 8};
    const auto b = linktest::configBytes(alone);
    host::LinkInputs in;
    in.functions.push_back(host::linkInputFromConfiguration({3, 0, 0}, b.data(), b.size()));
    const host::LinkHealth lone = host::buildLinkHealth(in, nullptr);
    const host::LinkView& v = view(lone, "03:00.0");
    EXPECT_FALSE(v.widthBelowBothEnds);
    EXPECT_EQ(kinds(v.findings), std::vector<std::string>{"no-verdict"});
}

// The slot's physical width follows its peer groups (5 bytes each): with one group it sits
// 5 bytes further on than with none.
TEST(LinkHealth, SlotPhysicalWidthFollowsThePeerGroups) {
    auto structure = [](std::uint8_t peers) {
        std::vector<std::uint8_t> s(0x18 + 5u * peers, 0);
        s[0] = 9;
        s[1] = static_cast<std::uint8_t>(s.size());
        s[6] = 0x0B;  // x8, electrical
        s[0x12] = peers;
        s[0x14 + 5u * peers] = 0x0D;  // x16, the connector
        s[0x13 + 5u * peers] = 0x0A;  // slot information: x4 would be read for an off-by-one
        s.insert(s.end(), {0, 0, 0x7F, 4, 0, 0, 0, 0});
        return s;
    };
    for (std::uint8_t peers : {0, 1, 2}) {
        const auto t = structure(peers);
        const auto slots = smbios::systemSlots(t.data(), t.size());
        ASSERT_EQ(slots.size(), 1u);
        EXPECT_EQ(slots[0].width, 0x0B);
        EXPECT_EQ(slots[0].physicalWidth, 0x0D) << int(peers) << " peer groups";
    }
    std::vector<std::uint8_t> old = structure(0);
    old.resize(0x11);
    old[1] = 0x11;
    old.insert(old.end(), {0, 0, 0x7F, 4, 0, 0, 0, 0});
    EXPECT_EQ(smbios::systemSlots(old.data(), old.size()).at(0).physicalWidth, 0)
        << "the older layout gives no physical width";
}

// The slot view: the firmware names the port or the card; the card's maximum width beside
// the slot's; an empty slot's port and an in-use slot's port without a link.
TEST(LinkHealth, SlotsBesideTheirPortsAndCards) {
    std::vector<Function> fs;
    auto add = [&](Function f) { fs.push_back(f); };
    Function p1 = linktest::make(0, 1, 0);
    p1.secondaryBus = 1;
    p1.express = Express{4, 3, 16, 3, 4};
    add(p1);
    Function c1 = linktest::make(1, 0, 0);
    c1.express = Express{0, 3, 4, 3, 4};
    add(c1);
    Function p2 = linktest::make(0, 2, 0);
    p2.secondaryBus = 2;
    p2.express = Express{4, 3, 8, 1, 0};
    add(p2);
    Function p3 = linktest::make(0, 3, 0);
    p3.secondaryBus = 3;
    p3.express = Express{4, 3, 8, 1, 0};
    add(p3);
    host::LinkInputs in;
    for (const Function& f : fs) {
        const auto b = linktest::configBytes(f);
        in.functions.push_back(
            host::linkInputFromConfiguration({f.bus, f.device, f.function}, b.data(), b.size()));
    }
    host::FirmwareSlots firmware;
    auto slot = [&](std::uint32_t n, std::uint8_t width, std::uint8_t usage, std::uint8_t bus,
                    std::uint8_t devfn) {
        host::FirmwareSlotView v;
        v.slot = n;
        v.firmware.designation = "SLOT" + std::to_string(n);
        v.firmware.width = width;
        v.firmware.currentUsage = usage;
        v.firmware.hasAddress = true;
        v.firmware.segment = 0;
        v.firmware.bus = bus;
        v.firmware.deviceFunction = devfn;
        firmware.slots.push_back(v);
    };
    slot(1, 0x0D, smbios::kUsageInUse, 0, 1 << 3);      // named by its port
    slot(2, 0x0D, smbios::kUsageInUse, 1, 0);           // named by its card
    slot(3, 0x0B, smbios::kUsageAvailable, 0, 2 << 3);  // empty
    slot(4, 0x0B, smbios::kUsageInUse, 0, 3 << 3);      // in use, no link
    slot(5, 0x0B, smbios::kUsageInUse, 0, 9 << 3);      // nothing there
    const host::LinkHealth h = host::buildLinkHealth(in, &firmware);
    ASSERT_EQ(h.slots.size(), 5u);
    for (int i : {0, 1}) {
        EXPECT_EQ(h.slots[i].port, (host::LinkAddress{0, 1, 0})) << i;
        EXPECT_EQ(h.slots[i].card, (host::LinkAddress{1, 0, 0})) << i;
        EXPECT_EQ(h.slots[i].slotWidth, 16);
        EXPECT_EQ(h.slots[i].portMaxWidth, 16);
        EXPECT_EQ(h.slots[i].cardMaxWidth, 4);
        EXPECT_EQ(kinds(h.slots[i].findings), std::vector<std::string>{"narrower-than-slot"});
    }
    EXPECT_EQ(kinds(h.slots[2].findings), std::vector<std::string>{"no-link"});
    EXPECT_EQ(kinds(h.slots[3].findings), std::vector<std::string>{"no-link-in-use"});
    EXPECT_EQ(kinds(h.slots[4].findings), std::vector<std::string>{"no-verdict"});
    EXPECT_FALSE(h.slots[3].card);
}

// The recording's link keys: each property lands in its own field; a key given twice or a
// value that is no number is refused at its line. Parents place each node's port.
TEST(LinkHealth, RecordedLinkPropertiesAndParents) {
    const std::string text =
        "dovozir configuration-manager recording 1\n"
        "[PCI\\VEN_8086&DEV_A340\\ROOT]\n"
        "HardwareID=PCI\\VEN_8086&DEV_A340&CC_060400\n"
        "BusNumber=0\nAddress=0x001B0000\n"
        "DeviceType=8\nMaxLinkSpeed=3\nMaxLinkWidth=16\nCurrentLinkSpeed=2\nCurrentLinkWidth=8\n"
        "[PCI\\VEN_10DE&DEV_1C03\\CARD]\n"
        "HardwareID=PCI\\VEN_10DE&DEV_1C03&CC_030000\n"
        "BusNumber=0x102\nAddress=0x00000000\n"  // segment 1: not inventoried
        "[PCI\\VEN_144D&DEV_A808\\DISK]\n"
        "HardwareID=PCI\\VEN_144D&DEV_A808&CC_010802\n"
        "BusNumber=2\nAddress=0x00000000\nParent=PCI\\VEN_8086&DEV_A340\\ROOT\n"
        "devicetype=2\nmaxlinkspeed=3\nmaxlinkwidth=4\ncurrentlinkspeed=1\ncurrentlinkwidth=4\n"
        "[PCI\\VEN_8086&DEV_A305\\LPC]\n"
        "HardwareID=PCI\\VEN_8086&DEV_A305&CC_060100\n"
        "BusNumber=0\nAddress=0x001F0000\nDeviceType=0\n"
        "[PCI\\VEN_8086&DEV_A2A1\\OLD]\n"
        "HardwareID=PCI\\VEN_8086&DEV_A2A1&CC_058000\n"
        "BusNumber=0\nAddress=0x001F0002\n";
    cfgmgr::RecordingError error;
    const auto nodes = cfgmgr::parseRecording(text, error);
    ASSERT_TRUE(nodes) << error.line << ": " << error.what;
    const CfgmgrDevice& root = (*nodes)[0];
    EXPECT_EQ(root.deviceType, 8u);
    EXPECT_EQ(root.maxLinkSpeed, 3u);
    EXPECT_EQ(root.maxLinkWidth, 16u);
    EXPECT_EQ(root.currentLinkSpeed, 2u);
    EXPECT_EQ(root.currentLinkWidth, 8u);
    EXPECT_EQ((*nodes)[2].parent, "PCI\\VEN_8086&DEV_A340\\ROOT");

    const host::LinkHealth h =
        host::buildLinkHealth(host::linkInputsFromCfgmgr(*nodes, "r"), nullptr);
    ASSERT_EQ(h.links.size(), 4u) << "the node of segment 1 is left out";
    const host::LinkView& disk = view(h, "02:00.0");
    EXPECT_EQ(disk.port, (host::LinkAddress{0, 0x1B, 0}));
    EXPECT_EQ(disk.speedBelowBothEnds, true);
    EXPECT_EQ(disk.widthBelowBothEnds, false);
    EXPECT_EQ(view(h, "00:1b.0").reading.portType, 4);
    EXPECT_EQ(view(h, "00:1f.0").state, host::PcieCapabilityState::Absent);
    EXPECT_EQ(view(h, "00:1f.2").state, host::PcieCapabilityState::NotReadable)
        << "a node recorded without the properties tells nothing of its link";

    const std::pair<std::string, std::size_t> bad[] = {
        {"MaxLinkWidth=4\nMaxLinkWidth=8\n", 5},
        {"CurrentLinkSpeed=fast\n", 4},
        {"Parent=A\nParent=B\n", 5},
    };
    for (const auto& [lines, line] : bad) {
        const std::string broken =
            "dovozir configuration-manager recording 1\n[PCI\\VEN_1\\X]\nBusNumber=0\n" + lines;
        cfgmgr::RecordingError e;
        EXPECT_FALSE(cfgmgr::parseRecording(broken, e)) << lines;
        EXPECT_EQ(e.line, line) << lines << e.what;
    }
}

#if !defined(_WIN32)
namespace {

// A device folder of a built sysfs tree, under its port's folder as the kernel nests them,
// with the link attributes given and the 64 bytes an unprivileged reader gets.
void addSysfsFunction(const std::string& root, const std::string& path, const Function& f,
                      const std::vector<std::pair<std::string, std::string>>& attributes,
                      std::size_t configSize = 64) {
    namespace fs = std::filesystem;
    const std::string dir = root + "/devices/" + path;
    fs::create_directories(dir);
    const auto b = linktest::configBytes(f);
    testsupport::writeFile(dir + "/config", std::string(b.begin(), b.begin() + configSize));
    for (const auto& [name, text] : attributes) testsupport::writeFile(dir + "/" + name, text);
    fs::create_directories(root + "/bus/pci/devices");
    const std::string name = fs::path(dir).filename().string();
    fs::create_directory_symlink(fs::relative(dir, root + "/bus/pci/devices"),
                                 root + "/bus/pci/devices/" + name);
}

}  // namespace

// The kernel's attributes where the capability lies beyond the 64 bytes read; the port from
// the folder the device sits in; a function whose attributes are there but cannot be read is
// said to allow no verdict. A function without the attributes is one in which the kernel
// found no PCI Express capability: it has none, and its configuration file is not opened,
// but for a bridge's secondary bus.
TEST(SysfsLinks, BuiltTreeGivesTheAttributesAndThePorts) {
    namespace fs = std::filesystem;
    testsupport::ScratchDir root(false);
    const std::vector<std::pair<std::string, std::string>> linkAt4Lanes = {
        {"max_link_speed", "8.0 GT/s PCIe\n"},
        {"max_link_width", "4\n"},
        {"current_link_speed", "2.5 GT/s PCIe\n"},
        {"current_link_width", "4\n"}};
    Function port = linktest::make(0, 0x1C, 0);
    port.secondaryBus = 2;
    port.express = Express{4, 3, 4, 1, 4};
    addSysfsFunction(root.path(), "pci0000:00/0000:00:1c.0", port, linkAt4Lanes);
    Function disk = linktest::make(2, 0, 0);
    disk.express = Express{0, 3, 4, 1, 4};
    addSysfsFunction(root.path(), "pci0000:00/0000:00:1c.0/0000:02:00.0", disk, linkAt4Lanes);
    Function hidden = linktest::make(0, 0x1F, 0);
    hidden.express = Express{0, 1, 1, 1, 1};
    addSysfsFunction(root.path(), "pci0000:00/0000:00:1f.0", hidden, {});
    // Shown, but not answering (a function that stopped responding): each read fails.
    for (const char* name :
         {"max_link_speed", "max_link_width", "current_link_speed", "current_link_width"})
        fs::create_symlink("gone", root.path() + "/devices/pci0000:00/0000:00:1f.0/" + name);
    // A conventional function, and a conventional PCI-to-PCI bridge: no attributes.
    addSysfsFunction(root.path(), "pci0000:00/0000:00:00.0", linktest::make(0, 0, 0), {});
    Function bridge = linktest::make(0, 0x1E, 0, 0x8086, 0x244E, 0x060401, 5);
    addSysfsFunction(root.path(), "pci0000:00/0000:00:1e.0", bridge,
                     {{"secondary_bus_number", "5\n"}, {"subordinate_bus_number", "5\n"}});
    // A privileged reader's whole configuration space: the capability itself, port type and
    // all, beside the kernel's attributes.
    Function nic = linktest::make(0, 0x1F, 6);
    nic.express = Express{1, 2, 1, 2, 1};
    nic.express->at = 0xC8;
    addSysfsFunction(root.path(), "pci0000:00/0000:00:1f.6", nic,
                     {{"max_link_speed", "5.0 GT/s PCIe\n"},
                      {"max_link_width", "1\n"},
                      {"current_link_speed", "5.0 GT/s PCIe\n"},
                      {"current_link_width", "1\n"}},
                     256);

    testsupport::FileOpenWatch watch;
    const std::string devices = root.path() + "/devices/pci0000:00/";
    const std::string plainConfig = devices + "0000:00:00.0/config";
    const std::string bridgeConfig = devices + "0000:00:1e.0/config";
    const std::string nicConfig = devices + "0000:00:1f.6/config";
    for (const std::string& f : {plainConfig, bridgeConfig, nicConfig})
        ASSERT_TRUE(watch.watch(f)) << f;
    const host::LinkInputs in = host::sysfsLinkInputs(root.path());
    EXPECT_EQ(watch.opened(), (std::set<std::string>{bridgeConfig, nicConfig}))
        << "the configuration of a function the kernel does not call PCI Express is opened "
           "only for a bridge's secondary bus";

    ASSERT_EQ(in.functions.size(), 6u);
    EXPECT_FALSE(in.unreadable.empty());
    const host::LinkHealth h = host::buildLinkHealth(in, nullptr);
    const host::LinkView& d = view(h, "02:00.0");
    EXPECT_EQ(d.state, host::PcieCapabilityState::Read);
    EXPECT_EQ(d.reading.maxSpeed, 3);
    EXPECT_EQ(d.reading.currentSpeed, 1);
    EXPECT_EQ(d.reading.currentWidth, 4);
    EXPECT_FALSE(d.reading.portType) << "the attributes do not tell the port type";
    EXPECT_EQ(d.port, (host::LinkAddress{0, 0x1C, 0}));
    EXPECT_EQ(d.speedBelowBothEnds, true);
    EXPECT_EQ(view(h, "00:1c.0").port, std::nullopt) << "the root bus's folder is no port";
    EXPECT_EQ(view(h, "00:1f.0").state, host::PcieCapabilityState::NotReadable);
    EXPECT_EQ(kinds(view(h, "00:1f.0").findings), std::vector<std::string>{"no-verdict"});
    EXPECT_EQ(view(h, "00:00.0").state, host::PcieCapabilityState::Absent);
    EXPECT_EQ(view(h, "00:1e.0").state, host::PcieCapabilityState::Absent);
    std::map<std::string, std::uint8_t> secondaryBuses;
    for (const host::LinkFunctionInput& f : in.functions)
        if (f.secondaryBus) secondaryBuses[host::linkAddressText(f.address)] = *f.secondaryBus;
    EXPECT_EQ(secondaryBuses,
              (std::map<std::string, std::uint8_t>{{"00:1c.0", 2}, {"00:1e.0", 5}}));
    const host::LinkView& nicView = view(h, "00:1f.6");
    EXPECT_EQ(nicView.state, host::PcieCapabilityState::Read);
    EXPECT_EQ(nicView.reading.portType, 1);
    EXPECT_EQ(nicView.reading.maxSpeed, 2);
    EXPECT_EQ(nicView.reading.currentWidth, 1);
}

// This machine's own functions: where the host read the capability from the configuration
// bytes, the kernel's attributes (its own decoding of the same registers) agree.
TEST(SysfsLinks, LiveMachineAgreesWithTheKernel) {
    namespace fs = std::filesystem;
    const host::LinkInputs in = host::sysfsLinkInputs("/sys");
    std::size_t compared = 0, withAttributes = 0;
    for (const auto& f : in.functions) {
        char name[64];
        std::snprintf(name, sizeof name, "/sys/bus/pci/devices/0000:%02x:%02x.%x",
                      static_cast<unsigned>(f.address.bus), static_cast<unsigned>(f.address.device),
                      static_cast<unsigned>(f.address.function));
        const std::string dir = name;
        if (!fs::exists(dir + "/current_link_width")) continue;
        ++withAttributes;
        EXPECT_EQ(f.state, host::PcieCapabilityState::Read) << dir;
        if (!f.reading.portType) continue;  // from the attributes themselves
        auto attr = [&](const char* n) { return testsupport::readFile(dir + "/" + n); };
        EXPECT_EQ(f.reading.maxSpeed, host::speedFromSysfs(attr("max_link_speed"))) << dir;
        EXPECT_EQ(f.reading.maxWidth, host::widthFromSysfs(attr("max_link_width"))) << dir;
        EXPECT_EQ(f.reading.currentWidth, host::widthFromSysfs(attr("current_link_width"))) << dir;
        ++compared;
    }
    if (withAttributes == 0)
        GTEST_SKIP() << "this machine shows no PCI Express function in /sys ("
                     << in.functions.size()
                     << " functions, none with link attributes); "
                        "SysfsLinks.BuiltTreeGivesTheAttributesAndThePorts carries them";
    RecordProperty("compared", std::to_string(compared));
}
#endif
