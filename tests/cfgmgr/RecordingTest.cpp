// The recorded property-set format: what a well-formed recording gives, and the line that a
// broken one is refused at.
#include <gtest/gtest.h>

#include <string>

#include "formats/cfgmgr/CfgmgrRecording.h"

using cfgmgr::parseRecording;
using cfgmgr::RecordingError;

// Feeds recordings written as string literals to parseRecording and checks both of its outcomes.
// On success the result holds one CfgmgrDevice for each bracketed heading, in the order of the
// text. On failure the result is empty and the RecordingError passed in carries a line number and
// a message. The first test reads one recording with many accepted spellings, the second walks a
// table of refused ones.
TEST(CfgmgrRecording, ReadsEveryPropertyOfEveryDevice) {
    // The byte order mark, comment and blank line around the signature line must not stop the
    // parse, nor may CRLF endings, spaces around the equals sign or a key in lower case.
    const std::string text =
        "\xEF\xBB\xBF; a recording written by hand\r\n"
        "dovozir configuration-manager recording 1\r\n"
        "\r\n"
        "[PCI\\VEN_8086&DEV_1E31&SUBSYS_844D1043&REV_04\\3&11583659&0&A0]\r\n"
        "HardwareID=PCI\\VEN_8086&DEV_1E31&SUBSYS_844D1043&REV_04\r\n"
        "HardwareID = PCI\\VEN_8086&DEV_1E31&SUBSYS_844D1043 \r\n"
        "CompatibleID=PCI\\VEN_8086&DEV_1E31&CC_0C0330\r\n"
        "busnumber=0\r\n"
        "Address=0x00140000\r\n"
        "IRQ=4294967290\r\n"
        "IRQ=0x10\r\n"
        "Port=0xF000-0xF01F\r\n"
        "Memory=0xF7F00000 - 0xF7F0FFFF\r\n"
        "Memory=0xC0000000000-0xC000FFFFFFF\r\n"
        "Description=USB xHCI controller\r\n"
        "# a comment\r\n"
        "[PCI\\VEN_10DE&DEV_1C82\\4&0&0008]\r\n"
        "Present=no\r\n"
        "[PCI\\VEN_1234&DEV_5678\\0]\r\n";
    RecordingError error;
    auto nodes = parseRecording(text, error);
    ASSERT_TRUE(nodes) << error.line << ": " << error.what;
    // Fatal on a mismatch, because the checks below index nodes 0 to 2.
    ASSERT_EQ(nodes->size(), 3u);
    const CfgmgrDevice& a = (*nodes)[0];
    EXPECT_EQ(a.instanceId, "PCI\\VEN_8086&DEV_1E31&SUBSYS_844D1043&REV_04\\3&11583659&0&A0");
    // This section has no Present line, so true is the default.
    EXPECT_TRUE(a.present);
    EXPECT_EQ(a.hardwareIds,
              (std::vector<std::string>{"PCI\\VEN_8086&DEV_1E31&SUBSYS_844D1043&REV_04",
                                        "PCI\\VEN_8086&DEV_1E31&SUBSYS_844D1043"}));
    EXPECT_EQ(a.compatibleIds, std::vector<std::string>{"PCI\\VEN_8086&DEV_1E31&CC_0C0330"});
    EXPECT_EQ(a.busNumber, 0u);
    EXPECT_EQ(a.address, 0x00140000u);
    // Decimal and 0x forms mix, and order is kept: 4294967290 is 0xFFFFFFFA, above the signed
    // 32-bit range, and 0x10 is 16.
    EXPECT_EQ(a.irqs, (std::vector<std::uint32_t>{0xFFFFFFFA, 16}));
    EXPECT_EQ(a.ports, (std::vector<CfgmgrRange>{{0xF000, 0xF01F}}));
    // The second range needs 44 bits, so its ends must not be cut to 32.
    EXPECT_EQ(a.memory,
              (std::vector<CfgmgrRange>{{0xF7F00000, 0xF7F0FFFF}, {0xC0000000000, 0xC000FFFFFFF}}));
    EXPECT_FALSE((*nodes)[1].present);
    // A device whose properties were not recorded has none: as a node that cannot tell them.
    EXPECT_TRUE((*nodes)[2].hardwareIds.empty());
    EXPECT_FALSE((*nodes)[2].busNumber.has_value());
    EXPECT_FALSE((*nodes)[2].address.has_value());
}

TEST(CfgmgrRecording, ABrokenRecordingIsRefusedAtTheLineThatBreaksIt) {
    const std::string head = "dovozir configuration-manager recording 1\n[PCI\\VEN_1&DEV_2\\0]\n";
    struct Broken {
        std::string text;
        // Counted from 1; 0 means the recording has no content to point at.
        std::size_t line;
        const char* says;
    } cases[] = {
        {"", 0, "empty"},
        {"; only a comment\n", 0, "empty"},
        {"dovozir configuration-manager recording 2\n", 1, "first line"},
        {"[PCI\\VEN_1&DEV_2\\0]\n", 1, "first line"},
        {"dovozir configuration-manager recording 1\nBusNumber=0\n", 2, "before the first"},
        {head + "BusNumber=1\nBusNumber=1\n", 4, "twice"},
        {head + "Address=0x1\nAddress=0x1\n", 4, "twice"},
        {head + "BusNumber=\n", 3, "32-bit"},
        {head + "BusNumber=0x100000000\n", 3, "32-bit"},
        {head + "Address=12ab\n", 3, "32-bit"},
        {head + "IRQ=-1\n", 3, "32-bit"},
        {head + "Port=0xF000\n", 3, "range"},
        {head + "Memory=0x2000-0x1000\n", 3, "range"},
        {head + "Memory=0x1-0x10000000000000000\n", 3, "range"},
        {head + "Present=maybe\n", 3, "yes or no"},
        {head + "Present=yes\nPresent=no\n", 4, "twice"},
        {head + "HardwareID\n", 3, "Key=value"},
        {head + "[PCI\\VEN_1&DEV_2\\1\n", 3, "brackets"},
        {head + "[]\n", 3, "brackets"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Made anew for each case, so a line number left by an earlier one cannot satisfy the
        // check.
        RecordingError error;
        EXPECT_FALSE(parseRecording(c.text, error));
        EXPECT_EQ(error.line, c.line);
        EXPECT_NE(error.what.find(c.says), std::string::npos) << error.what;
    }
}
