// The accessors through which the detailed layout gatherer reads the adapter gatherer,
// white-box: a gatherer of the test's own over the process's system-information binding,
// whose library is made to read another machine file before each update.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "base/CallingConvention.h"
#include "gatherers/adapter/AdapterInfoGatherer.h"
#include "platform/SystemAPI.h"
#include "tests/support/TestEnvironment.h"

using nlohmann::json;

namespace {

json machine(std::uint16_t slotCount, std::uint16_t presentMask, std::uint16_t maskA,
             std::uint16_t busKind, const json& slots) {
    json info = {{"slotConfiguration",
                  {{"slotCount", slotCount},
                   {"presentMask", presentMask},
                   {"maskA", maskA},
                   {"maskC", 0x0004},
                   {"busKind", busKind}}}};
    if (!slots.is_null())
        info["posConfiguration"] = {
            {"slots", slots},
            {"systemBoard", {{{"adapterId", 0xFCFA}, {"optionBytes", {1, 2, 3, 4}}}}}};
    return {{"systemInformation", info}};
}

json slot(std::uint16_t id) {
    return {{"adapterId", id}, {"optionBytes", {0, 0, 0, 0}}};
}

class Accessors : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_NE(systemAPI.initResult(), 0)
            << "the system-information library did not start; the test runs with KOV_MACHINE set";
        testsupport::writeFile("adapter.dat",
                               "1111 0 First\n0\n#\n2222 0 Second\n0\n#\nFCFA 0 Board\n0\n#\n");
    }
    // The machine the next update meets: the library's SINF_Init reads the file again.
    void use(const json& m) {
        testsupport::writeFile(scratch.file("machine.json"), m.dump());
        testsupport::ScopedEnv env("KOV_MACHINE", scratch.file("machine.json"));
        using InitFn = std::int32_t(DOVOZIR_STDCALL*)();
        auto init = reinterpret_cast<InitFn>(systemAPI.procAddress("SINF_Init"));
        ASSERT_NE(init, nullptr);
        ASSERT_EQ(init(), 1);
    }

    testsupport::ScratchDir scratch;
    AdapterInfoGatherer gatherer;
};

}  // namespace

TEST_F(Accessors, NothingIsHeldBeforeTheFirstUpdate) {
    EXPECT_EQ(gatherer.isPresent(), 0);
    EXPECT_EQ(gatherer.slotCount(), 0);
    EXPECT_EQ(gatherer.record(0), nullptr);
    EXPECT_EQ(gatherer.slotFlags(0), 0);
}

TEST_F(Accessors, SlotsAndTheirRecordsAfterAnUpdate) {
    use(machine(3, 0x0007, 0x0001, 1, json::array({slot(0x1111), slot(0xFFFF), slot(0x2222)})));
    gatherer.Update();
    EXPECT_EQ(gatherer.isPresent(), 1);
    EXPECT_EQ(gatherer.slotCount(), 3);
    EXPECT_EQ(gatherer.slotFlags(0), 1 | 2);
    EXPECT_EQ(gatherer.slotFlags(1), 1);
    EXPECT_EQ(gatherer.slotFlags(2), 1 | 8);
    EXPECT_EQ(gatherer.slotFlags(3), 0);   // the system board's place: not present
    EXPECT_EQ(gatherer.slotFlags(40), 0);  // far past any mask bit
    ASSERT_NE(gatherer.record(2), nullptr);
    EXPECT_EQ(gatherer.record(0)->adapterId, 0x1111);
    EXPECT_STREQ(gatherer.record(0)->name.c_str(), " First");
    EXPECT_EQ(gatherer.record(0)->slotFlags, 3);
    EXPECT_EQ(gatherer.record(1)->adapterId, 0xFFFF);
    EXPECT_STREQ(gatherer.record(2)->name.c_str(), " Second");
    // The system board's record is not a slot's.
    EXPECT_EQ(gatherer.record(3), nullptr);
    EXPECT_EQ(gatherer.record(0xFFFF), nullptr);
}

TEST_F(Accessors, AnotherBusKindKeepsTheRecordsHeldAndNoMore) {
    use(machine(2, 0x0003, 0x0003, 1, json::array({slot(0x1111), slot(0x2222)})));
    gatherer.Update();
    use(machine(8, 0x00F0, 0x0000, 2, nullptr));
    gatherer.Update();
    EXPECT_EQ(gatherer.isPresent(), 1);
    EXPECT_EQ(gatherer.slotCount(), 8);
    // Flags follow the slot configuration now reported.
    EXPECT_EQ(gatherer.slotFlags(0), 0);
    EXPECT_EQ(gatherer.slotFlags(4), 1);
    // Records: those of the last update that reached the bus, for its two slots only.
    ASSERT_NE(gatherer.record(1), nullptr);
    EXPECT_STREQ(gatherer.record(1)->name.c_str(), " Second");
    for (std::uint16_t s = 2; s < 8; ++s) EXPECT_EQ(gatherer.record(s), nullptr) << s;

    // Back on the bus, with fewer slots than before: records for those only.
    use(machine(1, 0x0001, 0x0001, 1, json::array({slot(0x2222)})));
    gatherer.Update();
    ASSERT_NE(gatherer.record(0), nullptr);
    EXPECT_STREQ(gatherer.record(0)->name.c_str(), " Second");
    EXPECT_EQ(gatherer.record(1), nullptr);
}

TEST_F(Accessors, WithoutTheOptionSelectBlockEverySlotIsEmpty) {
    use(machine(2, 0x0003, 0x0003, 1, nullptr));
    gatherer.Update();
    EXPECT_EQ(gatherer.isPresent(), 1);
    for (std::uint16_t s = 0; s < 2; ++s) {
        ASSERT_NE(gatherer.record(s), nullptr);
        EXPECT_EQ(gatherer.record(s)->adapterId, 0xFFFF);
        for (std::uint16_t b : gatherer.record(s)->optionBytes) EXPECT_EQ(b, 0);
    }
}
