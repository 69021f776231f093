// The bag as a privileged service must treat it, through the loaded library: never written
// through a link or into anything but a plain file of one name that the process owns; a bag
// held by another opener waited for a while; and VUZI_FillDMIInfo answering 1 only when the
// call's rows are in the bag.
#include <gtest/gtest.h>

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#endif

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "host/bag/BagReader.h"
#include "platform/Platform.h"
#include "tests/dmibag/BagTestSupport.h"
#include "tests/support/LoadedLibrary.h"
#include "tests/support/RegistrySetup.h"
#include "tests/support/TestEnvironment.h"

using testsupport::joinPath;

namespace {

constexpr std::uint32_t kAdapter = 0;
constexpr std::uint32_t kAdapterGroup = 35;

std::size_t rowsOfGroup(const std::string& bag, std::uint32_t group) {
    host::BagDocument doc;
    std::string error;
    if (!host::readBag(bag, doc, error)) return 0;
    for (const host::DmiGroup& g : doc.groups)
        if (g.id == group) return g.rows.size();
    return 0;
}

// The library loaded on the option-select machine, its adapter gatherer holding data, and
// DMIPATH naming a fresh folder: FillDMIInfo(0, 35) writes eight rows into a sound bag.
class BagSafety : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(registry_.setValue(dir_.path())) << registry_.error();
        ASSERT_TRUE(lib_.ok()) << lib_.error();
        ASSERT_EQ(lib_.vuzi().Init(kAdapter), 1);
        ASSERT_EQ(lib_.vuzi().Update(kAdapter, nullptr, 0), 1);
    }
    std::int32_t fill() { return lib_.vuzi().FillDMIInfo(kAdapter, kAdapterGroup, 0, 0); }

    testsupport::ScratchDir dir_{false};
    testsupport::RegistrySetup registry_;
    testsupport::ScopedEnv machine_{"KOV_MACHINE",
                                    testsupport::exampleMachinePath("option-select-machine.json")};
    testsupport::LoadedLibrary lib_;
    const std::string bag_ = dir_.file("KOVRDMI.BAG");
};

TEST_F(BagSafety, APlainBagTakesTheRowsAndSaysSo) {
    EXPECT_EQ(fill(), 1);
    EXPECT_EQ(rowsOfGroup(bag_, kAdapterGroup), 8u);
#if !defined(_WIN32)
    struct stat st {};
    ASSERT_EQ(::lstat(bag_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0022, 0u) << "a new bag is writable by its owner only";
#endif
}

TEST_F(BagSafety, ADamagedBagIsLeftAloneAndTheCallFails) {
    testsupport::writeFile(bag_, "not a bag file at all, just text\n");
    EXPECT_EQ(fill(), 0);
    EXPECT_EQ(testsupport::readFile(bag_), "not a bag file at all, just text\n");
}

TEST_F(BagSafety, ABagDamagedBetweenTwoCallsIsLeftAloneAndTheCallFails) {
    // The first call leaves the bag sound, and the library remembers its index.
    ASSERT_EQ(fill(), 1);
    const bagtest::Bytes sound = bagtest::readBytes(bag_);
    ASSERT_GT(sound.size(), bagtest::kFresh);
    // Another program makes the first index block link to itself, the size unchanged.
    bagtest::Bytes damaged = sound;
    bagtest::put32(damaged, bagtest::kFirst, bagtest::kFirst);
    bagtest::writeBytes(bag_, damaged);
    EXPECT_EQ(fill(), 0);
    EXPECT_EQ(bagtest::readBytes(bag_), damaged);
    // Put back as it was, the bag takes the rows again.
    bagtest::writeBytes(bag_, sound);
    EXPECT_EQ(fill(), 1);
    EXPECT_EQ(rowsOfGroup(bag_, kAdapterGroup), 8u);
}

// Another opener holds the bag; it lets go after `holdFor`.
void holdBag(const std::string& path, std::chrono::milliseconds holdFor, bool& held,
             std::thread& releaser) {
    platform::FileHandle handle = platform::kInvalidFile;
    held = platform::openExistingFile(path.c_str(), false, handle) == platform::OpenStatus::Opened;
    releaser = std::thread([handle, holdFor] {
        std::this_thread::sleep_for(holdFor);
        platform::closeFile(handle);
    });
}

TEST_F(BagSafety, ABagHeldForAMomentIsWaitedForAndTheRowsLand) {
    ASSERT_EQ(fill(), 1);
    testsupport::removeFile(bag_);
    testsupport::writeFile(bag_, "");  // made anew by the first opener that has it
    bool held = false;
    std::thread releaser;
    holdBag(bag_, std::chrono::milliseconds(300), held, releaser);
    ASSERT_TRUE(held);
    const auto begin = std::chrono::steady_clock::now();
    const std::int32_t result = fill();
    const auto waited = std::chrono::steady_clock::now() - begin;
    releaser.join();
    EXPECT_EQ(result, 1);
    EXPECT_EQ(rowsOfGroup(bag_, kAdapterGroup), 8u);
    std::printf("the call waited %lld ms for the holder\n",
                static_cast<long long>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(waited).count()));
}

TEST_F(BagSafety, ABagHeldPastTheWaitGetsNoRowAndTheCallFails) {
    testsupport::writeFile(bag_, "");
    bool held = false;
    std::thread releaser;
    holdBag(bag_, std::chrono::milliseconds(3000), held, releaser);
    ASSERT_TRUE(held);
    const std::int32_t result = fill();
    releaser.join();
    EXPECT_EQ(result, 0);
    EXPECT_EQ(testsupport::readFile(bag_), "") << "nothing was written after the wait";
}

// What stands under the bag's name, how it is made and what must be the same afterwards.
struct Unsafe {
    const char* what;
    // Makes the thing at `bag`; `victim` is a file in the same folder that it may point to.
    // False: this system cannot make it here (the case is skipped with a note).
    std::function<bool(const std::string& bag, const std::string& victim)> make;
};

// The bytes of the victim and what the bag's name stands for, to compare before and after.
struct Snapshot {
    std::string victim;
    std::string kind;
};

#if defined(_WIN32)

std::string kindOf(const std::string& path) {
    DWORD a = GetFileAttributesA(path.c_str());
    if (a == INVALID_FILE_ATTRIBUTES) return "missing";
    std::string kind = (a & FILE_ATTRIBUTE_DIRECTORY) ? "directory" : "file";
    if (a & FILE_ATTRIBUTE_REPARSE_POINT) kind += " reparse point";
    return kind;
}

// Whether a link was made: Wine may answer success for a link it has not made.
bool isReparsePoint(BOOL made, const std::string& path) {
    const DWORD a = GetFileAttributesA(path.c_str());
    return made && a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

const std::vector<Unsafe>& unsafeCases() {
    static const std::vector<Unsafe> cases = {
        {"a symbolic link to another empty file",
         [](const std::string& bag, const std::string& victim) {
             testsupport::writeFile(victim, "");
             return isReparsePoint(CreateSymbolicLinkA(bag.c_str(), victim.c_str(), 0), bag);
         }},
        {"a symbolic link to a file holding the first bytes of a bag",
         [](const std::string& bag, const std::string& victim) {
             testsupport::writeFile(victim, std::string("\x31\x49\x4D", 3));
             return isReparsePoint(CreateSymbolicLinkA(bag.c_str(), victim.c_str(), 0), bag);
         }},
        {"a hard link to another file holding the first bytes of a bag",
         [](const std::string& bag, const std::string& victim) {
             testsupport::writeFile(victim, std::string("\x31\x49\x4D", 3));
             return CreateHardLinkA(bag.c_str(), victim.c_str(), nullptr) != 0;
         }},
        {"a hard link to another empty file",
         [](const std::string& bag, const std::string& victim) {
             testsupport::writeFile(victim, "");
             return CreateHardLinkA(bag.c_str(), victim.c_str(), nullptr) != 0;
         }},
        {"a directory",
         [](const std::string& bag, const std::string&) {
             return CreateDirectoryA(bag.c_str(), nullptr) != 0;
         }},
    };
    return cases;
}

#else

std::string kindOf(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return "missing";
    std::string kind = S_ISLNK(st.st_mode)    ? "symbolic link"
                       : S_ISDIR(st.st_mode)  ? "directory"
                       : S_ISFIFO(st.st_mode) ? "fifo"
                       : S_ISCHR(st.st_mode)  ? "character device"
                       : S_ISREG(st.st_mode)  ? "file"
                                              : "other";
    return kind + " links " + std::to_string(st.st_nlink) + " uid " + std::to_string(st.st_uid) +
           " size " + std::to_string(st.st_size);
}

// Root can give a file to another user; anyone else cannot.
constexpr uid_t kOtherUser = 54321;
bool toOtherUser(const std::string& path) {
    return ::geteuid() == 0 && ::chown(path.c_str(), kOtherUser, kOtherUser) == 0;
}

const std::vector<Unsafe>& unsafeCases() {
    static const std::vector<Unsafe> cases = {
        {"a symbolic link to another user's empty file",
         [](const std::string& bag, const std::string& victim) {
             testsupport::writeFile(victim, "");
             toOtherUser(victim);
             return ::symlink(victim.c_str(), bag.c_str()) == 0;
         }},
        {"a symbolic link to a file holding the first bytes of a bag",
         [](const std::string& bag, const std::string& victim) {
             testsupport::writeFile(victim, std::string("\x31\x49\x4D", 3));
             toOtherUser(victim);
             return ::symlink(victim.c_str(), bag.c_str()) == 0;
         }},
        {"a dangling symbolic link",
         [](const std::string& bag, const std::string& victim) {
             return ::symlink((victim + ".none").c_str(), bag.c_str()) == 0;
         }},
        {"a hard link to another file holding the first bytes of a bag",
         [](const std::string& bag, const std::string& victim) {
             testsupport::writeFile(victim, std::string("\x31\x49\x4D", 3));
             toOtherUser(victim);
             return ::link(victim.c_str(), bag.c_str()) == 0;
         }},
        {"a hard link to another empty file",
         [](const std::string& bag, const std::string& victim) {
             testsupport::writeFile(victim, "");
             return ::link(victim.c_str(), bag.c_str()) == 0;
         }},
        {"a FIFO", [](const std::string& bag,
                      const std::string&) { return ::mkfifo(bag.c_str(), 0600) == 0; }},
        {"a symbolic link to a device",
         [](const std::string& bag, const std::string&) {
             return ::symlink("/dev/zero", bag.c_str()) == 0;
         }},
        {"a device node",
         [](const std::string& bag, const std::string&) {
             return ::mknod(bag.c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0;  // as /dev/null
         }},
        {"a directory", [](const std::string& bag,
                           const std::string&) { return ::mkdir(bag.c_str(), 0700) == 0; }},
        {"another user's empty file",
         [](const std::string& bag, const std::string&) {
             testsupport::writeFile(bag, "");
             return toOtherUser(bag);
         }},
        {"another user's file holding the first bytes of a bag",
         [](const std::string& bag, const std::string&) {
             testsupport::writeFile(bag, std::string("\x31\x49\x4D", 3));
             return toOtherUser(bag);
         }},
    };
    return cases;
}

#endif

void removeAny(const std::string& path) {
#if defined(_WIN32)
    if (!DeleteFileA(path.c_str())) RemoveDirectoryA(path.c_str());
#else
    if (::unlink(path.c_str()) != 0) ::rmdir(path.c_str());
#endif
}

TEST_F(BagSafety, ABagThatIsNotAPlainFileOfOursIsRefusedAndLeftUntouched) {
    const std::string victim = dir_.file("victim");
    int tried = 0;
    for (const Unsafe& c : unsafeCases()) {
        SCOPED_TRACE(c.what);
        removeAny(bag_);
        removeAny(victim);
        if (!c.make(bag_, victim)) {
            std::printf("skipped: %s cannot be made here\n", c.what);
            continue;
        }
        ++tried;
        const Snapshot before{testsupport::fileExists(victim) ? testsupport::readFile(victim) : "",
                              kindOf(bag_)};
        EXPECT_EQ(fill(), 0);
        const Snapshot after{testsupport::fileExists(victim) ? testsupport::readFile(victim) : "",
                             kindOf(bag_)};
        EXPECT_EQ(after.kind, before.kind);
        EXPECT_TRUE(after.victim == before.victim)
            << "the file linked to changed from " << before.victim.size() << " to "
            << after.victim.size() << " bytes";
        removeAny(bag_);
        removeAny(victim);
    }
    EXPECT_GT(tried, 0);
    // With the name free again, a bag is made and takes the rows.
    EXPECT_EQ(fill(), 1);
    EXPECT_EQ(rowsOfGroup(bag_, kAdapterGroup), 8u);
}

}  // namespace
