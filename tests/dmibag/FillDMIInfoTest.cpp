// VUZI_FillDMIInfo through the loaded library: the bag is located, created and compacted
// before the gatherer is looked up, so an index that names no gatherer still creates it.
#include <gtest/gtest.h>

#include <string>

#include "tests/dmibag/BagTestSupport.h"
#include "tests/support/LoadedLibrary.h"
#include "tests/support/RegistrySetup.h"
#include "tests/support/TestEnvironment.h"

TEST(FillDMIInfo, AnIndexWithoutGathererCreatesTheBagAndReturnsZero) {
    testsupport::ScratchDir dir(false);
    testsupport::RegistrySetup registry;
    ASSERT_TRUE(registry.setValue(dir.path())) << registry.error();
    testsupport::LoadedLibrary lib;
    ASSERT_TRUE(lib.ok()) << lib.error();
    const std::string bag = dir.file("KOVRDMI.BAG");
    ASSERT_FALSE(testsupport::fileExists(bag));

    EXPECT_EQ(lib.vuzi().FillDMIInfo(19, 36, 0, 0), 0);
    EXPECT_EQ(bagtest::readBytes(bag), bagtest::freshBag());

    // Only the low 16 bits select: 0x00FF0014 is index 20, no gatherer either.
    EXPECT_EQ(lib.vuzi().FillDMIInfo(0x00FF0014, 7, 1, 2), 0);
    EXPECT_EQ(bagtest::readBytes(bag), bagtest::freshBag());
}

TEST(FillDMIInfo, ABagFileThatIsNotABagIsLeftAlone) {
    testsupport::ScratchDir dir(false);
    testsupport::RegistrySetup registry;
    ASSERT_TRUE(registry.setValue(dir.path())) << registry.error();
    testsupport::LoadedLibrary lib;
    ASSERT_TRUE(lib.ok()) << lib.error();
    const std::string bag = dir.file("KOVRDMI.BAG");
    testsupport::writeFile(bag, "not a bag file at all, just text\n");
    EXPECT_EQ(lib.vuzi().FillDMIInfo(19, 36, 0, 0), 0);
    EXPECT_EQ(testsupport::readFile(bag), "not a bag file at all, just text\n");
}
