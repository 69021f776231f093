// The link properties of a device node as the live configuration manager answers them,
// through the source's property-reading seam: each key to its own field, and a property of
// the wrong type or size, or one that cannot be read, left empty.
#include <gtest/gtest.h>

#include <map>

#include "formats/cfgmgr/CfgmgrLinkProperties.h"

using cfgmgr::NodeProperty;

namespace {

struct Answer {
    std::uint32_t type = 0;
    std::vector<std::uint8_t> bytes;
};

std::vector<std::uint8_t> le32(std::uint32_t v) {
    return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
            static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
}

std::vector<std::uint8_t> utf16(const std::u16string& s) {
    std::vector<std::uint8_t> out;
    for (char16_t c : s) {
        out.push_back(static_cast<std::uint8_t>(c));
        out.push_back(static_cast<std::uint8_t>(c >> 8));
    }
    out.insert(out.end(), {0, 0});
    return out;
}

CfgmgrDevice read(const std::map<NodeProperty, Answer>& answers) {
    CfgmgrDevice d;
    cfgmgr::addLinkProperties(
        [&](NodeProperty which, std::uint32_t& type, std::vector<std::uint8_t>& bytes) {
            auto it = answers.find(which);
            if (it == answers.end()) return false;
            type = it->second.type;
            bytes = it->second.bytes;
            return true;
        },
        d);
    return d;
}

}  // namespace

TEST(CfgmgrLinkProperties, EachPropertyToItsField) {
    const std::uint32_t u32 = cfgmgr::kDevpropTypeUint32;
    const CfgmgrDevice d = read({
        {NodeProperty::DeviceType, {u32, le32(10)}},
        {NodeProperty::CurrentLinkSpeed, {u32, le32(2)}},
        {NodeProperty::CurrentLinkWidth, {u32, le32(8)}},
        {NodeProperty::MaxLinkSpeed, {u32, le32(4)}},
        {NodeProperty::MaxLinkWidth, {u32, le32(0x10)}},
        {NodeProperty::Parent, {cfgmgr::kDevpropTypeString, utf16(u"PCI\\VEN_8086&DEV_A340\\3&1")}},
    });
    EXPECT_EQ(d.deviceType, 10u);
    EXPECT_EQ(d.currentLinkSpeed, 2u);
    EXPECT_EQ(d.currentLinkWidth, 8u);
    EXPECT_EQ(d.maxLinkSpeed, 4u);
    EXPECT_EQ(d.maxLinkWidth, 16u);
    EXPECT_EQ(d.parent, "PCI\\VEN_8086&DEV_A340\\3&1");
}

TEST(CfgmgrLinkProperties, WrongTypeSizeOrAbsentIsEmpty) {
    const CfgmgrDevice d = read({
        {NodeProperty::DeviceType, {cfgmgr::kDevpropTypeString, le32(2)}},
        {NodeProperty::CurrentLinkSpeed, {cfgmgr::kDevpropTypeUint32, {3, 0}}},
        {NodeProperty::MaxLinkSpeed, {cfgmgr::kDevpropTypeUint32, {3, 0, 0, 0, 0, 0, 0, 0}}},
        {NodeProperty::Parent, {cfgmgr::kDevpropTypeString, utf16(u"PCI\\VEN_8086\\\u00e9")}},
    });
    EXPECT_FALSE(d.deviceType);
    EXPECT_FALSE(d.currentLinkSpeed);
    EXPECT_FALSE(d.currentLinkWidth) << "not answered";
    EXPECT_FALSE(d.maxLinkSpeed);
    EXPECT_FALSE(d.maxLinkWidth);
    EXPECT_EQ(d.parent, "") << "no instance ID holds a character above 0x7F";
}
