// The gatherer base class, the registry and the export layer's dispatch, with gatherers of
// the test's own registered next to the library's.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "framework/DmiRefreshFlag.h"
#include "framework/Gatherer.h"
#include "framework/GathererRegistry.h"
#include "library/Exports.h"

namespace {

// Records which operations ran, so that the dispatch can be observed.
class ProbeGatherer : public Gatherer {
  public:
    explicit ProbeGatherer(const char* name, std::uint32_t packetId = 0x55AA1234)
        : Gatherer(name, packetId) {}
    std::int32_t Update() override {
        calls.push_back("Update");
        return 7;
    }
    std::uint32_t GetDataBufLen() override {
        calls.push_back("GetDataBufLen");
        return 42;
    }
    std::int32_t FillDataBuf(void* buffer) override {
        calls.push_back(buffer ? "FillDataBuf" : "FillDataBuf(null)");
        return 9;
    }
    std::int32_t FlagDMIUpdates(std::uint32_t groupId, std::uint32_t,
                                std::uint32_t* flags) override {
        if (groupId == 99 || isDMIRefreshFlagged()) *flags |= 0x40;
        return 1;
    }
    std::vector<std::string> calls;
};

std::uint32_t indexOf(const Gatherer& g) {
    return static_cast<std::uint32_t>(g.registryPosition());
}

}  // namespace

TEST(Gatherer, BaseBehavioursAreHarmless) {
    Gatherer g("Plain", 0x10203040);
    std::uint32_t flags = 0x81;
    EXPECT_EQ(g.Init(), 1);
    EXPECT_EQ(g.FlagDMIInits(7, 0, &flags), 1);
    EXPECT_EQ(g.DMIInit(0xFFFFFFFF), 1);
    EXPECT_EQ(g.Update(), 1);
    EXPECT_EQ(g.FlagDMIUpdates(36, 0, &flags), 1);
    EXPECT_EQ(flags, 0x81u);
    EXPECT_EQ(g.DMIUpdate(0xFFFFFFFF), 1);
    EXPECT_EQ(g.GetDataBufLen(), 0u);
    EXPECT_EQ(g.GetDataBufLen("x", 1), 0u);
    EXPECT_EQ(g.GetUniquePacketID(), 0x10203040u);
    unsigned char buffer[4] = {1, 2, 3, 4};
    EXPECT_EQ(g.FillDataBuf(buffer), 0);
    EXPECT_EQ(g.FillDataBuf(buffer, "x", 1), 0);
    EXPECT_EQ(std::memcmp(buffer, "\x01\x02\x03\x04", 4), 0);
    EXPECT_EQ(g.FillDMIInfo(35, 0, 0, nullptr), 1);
}

TEST(Gatherer, UpdateWithSelectorRunsTheSubclassUpdate) {
    ProbeGatherer g("Probe");
    Gatherer& base = g;
    EXPECT_EQ(base.Update("selector", 8), 7);
    ASSERT_EQ(g.calls.size(), 1u);
    EXPECT_EQ(g.calls[0], "Update");
}

TEST(Registry, OrderNamesAndRefusalWhenFull) {
    const std::int32_t before = gathererCount();
    std::vector<std::unique_ptr<ProbeGatherer>> made;
    for (int i = before; i < kRegistryCapacity; ++i)
        made.push_back(std::make_unique<ProbeGatherer>(("G" + std::to_string(i)).c_str()));
    EXPECT_EQ(gathererCount(), kRegistryCapacity);
    for (std::size_t i = 0; i < made.size(); ++i) {
        EXPECT_EQ(made[i]->registryPosition(), before + static_cast<std::int32_t>(i));
        EXPECT_EQ(gathererAt(before + i), made[i].get());
    }
    {
        // The 21st is refused: it has no index and the table is not written past its end.
        ProbeGatherer extra("Extra");
        EXPECT_EQ(extra.registryPosition(), -1);
        EXPECT_EQ(gathererCount(), kRegistryCapacity);
        EXPECT_EQ(findGatherer("Extra"), nullptr);
    }
    EXPECT_EQ(gathererCount(), kRegistryCapacity);
    EXPECT_EQ(gathererAt(20), nullptr);
    EXPECT_EQ(gathererAt(0xFFFFFFFF), nullptr);
    made.clear();
    EXPECT_EQ(gathererCount(), before);
}

TEST(Registry, FindGathererComparesEveryByte) {
    ProbeGatherer g("EISAInfoProbe");
    ProbeGatherer unnamed(nullptr);
    EXPECT_EQ(findGatherer("EISAInfoProbe"), &g);
    EXPECT_EQ(findGatherer("eisainfoprobe"), nullptr);
    EXPECT_EQ(findGatherer("EISAInfoProbe "), nullptr);
    EXPECT_EQ(findGatherer("EISAInfo"), findGatherer("EISAInfo"));  // the library's, if any
    EXPECT_EQ(findGatherer(nullptr), nullptr);
    // Registered and counted, never found by name, and its name is a null pointer.
    EXPECT_GE(unnamed.registryPosition(), 0);
    EXPECT_EQ(VUZI_Name(indexOf(unnamed)), nullptr);
}

TEST(Exports, DispatchOnTheLowSixteenBits) {
    ProbeGatherer g("Dispatch", 0xCAFE0001);
    const std::uint32_t i = indexOf(g);
    EXPECT_EQ(VUZI_GetUniquePacketID(i | 0x00010000), 0xCAFE0001u);
    EXPECT_EQ(VUZI_GetUniquePacketID(i | 0xFFFF0000), 0xCAFE0001u);
    EXPECT_STREQ(VUZI_Name(i | 0x12340000), "Dispatch");

    // The overload is chosen by the selector alone.
    EXPECT_EQ(VUZI_Update(i, nullptr, 5), 7);
    EXPECT_EQ(VUZI_Update(i, "p", 0), 7);  // base selector overload -> subclass Update()
    EXPECT_EQ(VUZI_GetDataBufLen(i, nullptr, 3), 42u);
    EXPECT_EQ(VUZI_GetDataBufLen(i, "p", 3), 0u);
    unsigned char buffer[8] = {};
    EXPECT_EQ(VUZI_FillDataBuf(i, buffer, nullptr, 1), 9);
    EXPECT_EQ(VUZI_FillDataBuf(i, nullptr, nullptr, 1), 9);  // a null buffer keeps the choice
    EXPECT_EQ(VUZI_FillDataBuf(i, buffer, "p", 1), 0);
    std::vector<std::string> expected = {"Update", "Update", "GetDataBufLen", "FillDataBuf",
                                         "FillDataBuf(null)"};
    EXPECT_EQ(g.calls, expected);
}

TEST(Exports, NoGathererResults) {
    std::uint32_t flags = 0x5;
    for (std::uint32_t index : {19u, 20u, 65535u, 0x00010013u}) {
        if (gathererAt(index & 0xFFFF)) continue;  // only positions that are empty
        EXPECT_EQ(VUZI_Init(index), 0);
        EXPECT_EQ(VUZI_FlagDMIInits(index, 7, 0, &flags), 0);
        EXPECT_EQ(VUZI_DMIInit(index, 0xFFFFFFFF), 0);
        EXPECT_EQ(VUZI_Name(index), nullptr);
        EXPECT_EQ(VUZI_Update(index, nullptr, 0), 0);
        EXPECT_EQ(VUZI_FlagDMIUpdates(index, 36, 0, &flags), 0);
        EXPECT_EQ(VUZI_DMIUpdate(index, 0xFFFFFFFF), 0);
        EXPECT_EQ(VUZI_GetDataBufLen(index, nullptr, 0), 0u);
        EXPECT_EQ(VUZI_GetUniquePacketID(index), 0u);
        EXPECT_EQ(VUZI_FillDataBuf(index, nullptr, nullptr, 0), 0);
        VUZI_Close(index);
        VUZI_Print(index);
    }
    EXPECT_EQ(flags, 0x5u);
}

TEST(Exports, RefreshFlagIsSeenByGatherers) {
    ProbeGatherer g("Refresh");
    std::uint32_t flags = 0;
    EXPECT_EQ(VUZI_FlagDMIUpdates(indexOf(g), 36, 0, &flags), 1);
    EXPECT_EQ(flags, 0u);
    EXPECT_EQ(isDMIRefreshFlagged(), 0u);
    EXPECT_EQ(VUZI_FlagDMIRefresh(0xDEADBEEF), 1);
    EXPECT_EQ(VUZI_FlagDMIRefresh(0), 1);
    EXPECT_EQ(isDMIRefreshFlagged(), 1u);
    EXPECT_EQ(VUZI_FlagDMIUpdates(indexOf(g), 36, 0, &flags), 1);
    EXPECT_EQ(flags, 0x40u);
}
