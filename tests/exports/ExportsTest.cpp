// The library's exported interface with all four gatherers in place, as the host sees it:
// which gatherer sits at which index, and which DMI flag bits each one sets for the DMI groups
// of the system, with and without the refresh flag.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/LoadedLibrary.h"
#include "tests/support/TestEnvironment.h"

namespace {

// One adapter on the option-select bus, so that the adapter gatherer has a packet once it
// has updated.
constexpr const char* kMachine = R"({
  "systemInformation": {
    "slotConfiguration": {"slotCount": 1, "maskA": 1, "presentMask": 1, "busKind": 1},
    "posConfiguration": {"slots": [{"adapterId": "0x8EFE", "optionBytes": [1, 2, 3, 4]}]}
  }
})";

class ExportsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        testsupport::writeFile(scratch_.file("machine.json"), kMachine);
        machine_ =
            std::make_unique<testsupport::ScopedEnv>("KOV_MACHINE", scratch_.file("machine.json"));
        library_ = std::make_unique<testsupport::LoadedLibrary>();
        ASSERT_TRUE(library_->ok()) << library_->error();
    }
    void TearDown() override {
        library_.reset();
        machine_.reset();
    }
    const testsupport::Exports& vuzi() const { return library_->vuzi(); }
    void reload() {
        library_.reset();
        library_ = std::make_unique<testsupport::LoadedLibrary>();
        ASSERT_TRUE(library_->ok()) << library_->error();
    }

    testsupport::ScratchDir scratch_;
    std::unique_ptr<testsupport::ScopedEnv> machine_;
    std::unique_ptr<testsupport::LoadedLibrary> library_;
};

struct Known {
    const char* name;
    std::uint32_t packetId;
    std::uint32_t updateBit;  // set by FlagDMIUpdates; 0: none
    std::uint32_t ownGroup;
    std::uint32_t initBit;  // set by FlagDMIInits; 0: none
};
constexpr Known kGatherers[] = {
    {"AdapterData", 0x1020304D, 0x2, 35, 0},
    {"PCIInfo", 0x10203059, 0x10, 36, 0},
    {"EISAInfo", 0x10203054, 0x4, 37, 0},
    {"DetailedLayoutInfo", 0x10203066, 0, 7, 0x8000},
};
constexpr std::uint32_t kGroups[] = {7, 19, 35, 36, 37};
// A bit that no gatherer owns: the flags word is only ever ORed into.
constexpr std::uint32_t kForeignBit = 0x40000000;

}  // namespace

TEST_F(ExportsTest, FourGatherersAtIndexesZeroToThree) {
    ASSERT_EQ(vuzi().NumGatherers(), 4);
    for (std::uint32_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(kGatherers[i].name);
        ASSERT_NE(vuzi().Name(i), nullptr);
        EXPECT_STREQ(vuzi().Name(i), kGatherers[i].name);
        EXPECT_EQ(vuzi().GetUniquePacketID(i), kGatherers[i].packetId);
        // Only the low 16 bits of an index count.
        EXPECT_STREQ(vuzi().Name(0x00010000u | i), kGatherers[i].name);
        EXPECT_EQ(vuzi().GetUniquePacketID(0xFFFF0000u | i), kGatherers[i].packetId);
    }
    for (std::uint32_t none : {4u, 19u, 20u, 65535u}) {
        EXPECT_EQ(vuzi().Name(none), nullptr) << none;
        EXPECT_EQ(vuzi().Init(none), 0) << none;
        vuzi().Close(none);
        vuzi().Print(none);
    }
}

TEST_F(ExportsTest, EachGathererFlagsTheGroupsItServes) {
    for (std::uint32_t i = 0; i < 4; ++i) {
        const Known& g = kGatherers[i];
        for (std::uint32_t group : kGroups) {
            SCOPED_TRACE(std::string(g.name) + ", group " + std::to_string(group));
            const bool serves = group == 19 || group == g.ownGroup;
            std::uint32_t updates = kForeignBit;
            EXPECT_EQ(vuzi().FlagDMIUpdates(i, group, 0, &updates), 1);
            EXPECT_EQ(updates, kForeignBit | (serves ? g.updateBit : 0));
            std::uint32_t inits = kForeignBit;
            EXPECT_EQ(vuzi().FlagDMIInits(i, group, 0, &inits), 1);
            EXPECT_EQ(inits, kForeignBit | (serves ? g.initBit : 0));
        }
    }
    // The host's pass over all gatherers for the slot-layout group gathers every bit.
    std::uint32_t updates = 0, inits = 0;
    for (std::uint32_t i = 0; i < 4; ++i) {
        vuzi().FlagDMIUpdates(i, 19, 0, &updates);
        vuzi().FlagDMIInits(i, 19, 0, &inits);
    }
    EXPECT_EQ(updates, 0x16u);
    EXPECT_EQ(inits, 0x8000u);
}

TEST_F(ExportsTest, RefreshFlagMakesEveryGathererAnswerEveryGroupUntilUnload) {
    EXPECT_EQ(vuzi().FlagDMIRefresh(0xABCD), 1);
    for (std::uint32_t i = 0; i < 4; ++i) {
        const Known& g = kGatherers[i];
        for (std::uint32_t group : {99u, 0u, 36u}) {
            SCOPED_TRACE(std::string(g.name) + ", group " + std::to_string(group));
            std::uint32_t updates = 0, inits = 0;
            vuzi().FlagDMIUpdates(i, group, 0, &updates);
            vuzi().FlagDMIInits(i, group, 0, &inits);
            EXPECT_EQ(updates, g.updateBit);
            EXPECT_EQ(inits, g.initBit);
        }
    }
    // A fresh load starts with the flag clear.
    reload();
    std::uint32_t updates = 0;
    vuzi().FlagDMIUpdates(0, 99, 0, &updates);
    EXPECT_EQ(updates, 0u);
}

TEST_F(ExportsTest, SelectorOverloads) {
    const std::uint8_t selector[4] = {1, 2, 3, 4};
    // Update with a selector runs the gatherer's own Update: the adapter gatherer then has a
    // packet, which GetDataBufLen without a selector reports.
    EXPECT_EQ(vuzi().GetDataBufLen(0, nullptr, 0), 0u);
    EXPECT_EQ(vuzi().Update(0, selector, 0), 1);
    const std::uint32_t length = vuzi().GetDataBufLen(0, nullptr, 5);
    EXPECT_GT(length, 32u);
    for (std::uint32_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(kGatherers[i].name);
        EXPECT_EQ(vuzi().GetDataBufLen(i, selector, sizeof selector), 0u);
        std::vector<std::uint8_t> buffer(64, 0xCC);
        EXPECT_EQ(vuzi().FillDataBuf(i, buffer.data(), selector, sizeof selector), 0);
        EXPECT_EQ(buffer, std::vector<std::uint8_t>(64, 0xCC));
    }
}
