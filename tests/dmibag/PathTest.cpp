// Locating the bag: on Linux through the .reg file named by
// DOVOZIR_REGISTRY, under Wine through the real registry.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#if defined(_WIN32)
#include <windows.h>
#endif

#include "dmibag/BagFile.h"
#include "dmibag/DMIBagFile.h"
#include "dmibag/DMIBagPath.h"
#include "dmibag/DMIGroupRecord.h"
#include "tests/dmibag/BagTestSupport.h"
#include "tests/support/RegistrySetup.h"
#include "tests/support/TestEnvironment.h"

using dmibagpath::Source;
using testsupport::RegistrySetup;

namespace {

#if defined(_WIN32)
const std::string kSep = "\\";
#else
const std::string kSep = "/";
#endif

std::string locate(Source* source = nullptr) {
    char path[dmibagpath::kPathSize];
    Source s = dmibagpath::locateBagFile(kBagFileName, path);
    if (source) *source = s;
    return path;
}

}  // namespace

TEST(BagPath, TheRegistryValueNamesTheDirectory) {
    testsupport::ScratchDir dir(false);
    RegistrySetup registry;
    ASSERT_TRUE(registry.setValue(dir.path())) << registry.error();
    Source source;
    EXPECT_EQ(locate(&source), dir.path() + kSep + "KOVRDMI.BAG");
    EXPECT_EQ(source, Source::RegistryValue);
    {
        DMIBagFile bag(kBagFileName, kBagSignature, false);
        EXPECT_EQ(std::string(bag.path()), dir.file("KOVRDMI.BAG"));
        ASSERT_NE(bag.GetBagFile(), nullptr);
        EXPECT_TRUE(bag.GetBagFile()->isOpen());
    }
    EXPECT_EQ(bagtest::readBytes(dir.file("KOVRDMI.BAG")), bagtest::freshBag());
}

TEST(BagPath, TheSpecExamplesOfTheValue) {
    RegistrySetup registry;
    ASSERT_TRUE(registry.setValue("C:\\DMI"));
    EXPECT_EQ(locate(), "C:\\DMI" + kSep + "KOVRDMI.BAG");
    ASSERT_TRUE(registry.setValue(""));
    Source source;
    EXPECT_EQ(locate(&source), kSep + "KOVRDMI.BAG") << "the root of the current drive";
    EXPECT_EQ(source, Source::RegistryValue);
}

TEST(BagPath, AKeyWithoutTheValueGivesTheBareName) {
    testsupport::ScratchDir dir(true);
    RegistrySetup registry;
    ASSERT_TRUE(registry.keyWithoutValue()) << registry.error();
    Source source;
    EXPECT_EQ(locate(&source), "KOVRDMI.BAG") << "even on Windows NT";
    EXPECT_EQ(source, Source::BareName);
    { DMIBagFile bag(kBagFileName, kBagSignature, false); }
    EXPECT_EQ(bagtest::readBytes(dir.file("KOVRDMI.BAG")).size(), 260u)
        << "created in the current directory";
}

TEST(BagPath, AMissingKeyDependsOnIsWinNT) {
    RegistrySetup registry;
    ASSERT_TRUE(registry.noKey()) << registry.error();
    Source source;
    const std::string path = locate(&source);
#if defined(_WIN32)
    // KOVIPC32.DLL lies beside this program; Wine is a Windows NT system.
    EXPECT_TRUE(dmibagpath::isWindowsNT());
    char system[MAX_PATH];
    GetSystemDirectoryA(system, sizeof system);
    EXPECT_EQ(path, std::string(system) + "\\KOVRDMI.BAG");
    EXPECT_EQ(source, Source::SystemDirectory);
#else
    // No KOVIPC32 on Linux: not Windows NT, the bare name.
    EXPECT_FALSE(dmibagpath::isWindowsNT());
    EXPECT_EQ(path, "KOVRDMI.BAG");
    EXPECT_EQ(source, Source::BareName);
#endif
}

TEST(BagPath, ATooLongValueIsRefusedAndTheWritesAreLost) {
    testsupport::ScratchDir dir(true);
    RegistrySetup registry;
    // 243 + 1 + 11 = 255 characters: the longest path that fits the 256-byte buffer.
    const std::string fits(243, 'd');
    ASSERT_TRUE(registry.setValue(fits));
    Source source;
    EXPECT_EQ(locate(&source), fits + kSep + "KOVRDMI.BAG");
    EXPECT_EQ(source, Source::RegistryValue);

    const std::string tooLong(244, 'd');
    ASSERT_TRUE(registry.setValue(tooLong));
    EXPECT_EQ(locate(&source), "");
    EXPECT_EQ(source, Source::Refused);
    {
        DMIBagFile bag(kBagFileName, kBagSignature, false);
        EXPECT_EQ(bag.GetBagFile(), nullptr);
        EXPECT_STREQ(bag.path(), "");
        DMIGroupRecord row(bag.GetBagFile(), 36, 1, 1, -1);
        EXPECT_EQ(row.SetIntegerAttribute(1, 5, 7), 1);
        EXPECT_EQ(row.RegisterRow(), 1);
    }
    EXPECT_FALSE(testsupport::fileExists(dir.file("KOVRDMI.BAG")));

    // A value longer than the 256-byte value buffer, or one that a NUL would cut short (to
    // the folder above, here), names no place the library may take: no bag is opened, in
    // the current directory or anywhere.
    std::filesystem::create_directories(dir.file("bags/sub"));
    for (const std::string& value :
         {std::string(300, 'd'), std::string(5000, 'd'), dir.file("bags") + '\0' + "/sub"}) {
        ASSERT_TRUE(registry.setValue(value));
        EXPECT_EQ(locate(&source), "") << value.size();
        EXPECT_EQ(source, Source::Refused) << value.size();
        {
            DMIBagFile bag(kBagFileName, kBagSignature, false);
            EXPECT_EQ(bag.GetBagFile(), nullptr);
        }
    }
    EXPECT_FALSE(testsupport::fileExists(dir.file("KOVRDMI.BAG")));
    EXPECT_FALSE(testsupport::fileExists(dir.file("bags/KOVRDMI.BAG")));
    EXPECT_FALSE(testsupport::fileExists(dir.file("bags/sub/KOVRDMI.BAG")));
}

// The second waits for the first, which holds on past the wait.
TEST(BagPath, TheSecondOfTwoOverlappingCallsWritesNothing) {
    testsupport::ScratchDir dir(false);
    RegistrySetup registry;
    ASSERT_TRUE(registry.setValue(dir.path()));
    {
        DMIBagFile first(kBagFileName, kBagSignature, false);
        ASSERT_TRUE(first.GetBagFile()->isOpen());
        DMIBagFile second(kBagFileName, kBagSignature, false);
        ASSERT_NE(second.GetBagFile(), nullptr);
        EXPECT_FALSE(second.GetBagFile()->isOpen());
        DMIGroupRecord row(second.GetBagFile(), 36, 1, 1, -1);
        EXPECT_EQ(row.SetIntegerAttribute(1, 5, 7), 1);
        EXPECT_EQ(row.RegisterRow(), 1);
    }
    EXPECT_EQ(bagtest::readBytes(dir.file("KOVRDMI.BAG")), bagtest::freshBag());
}
