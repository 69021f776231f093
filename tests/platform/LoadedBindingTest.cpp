// The system-information binding and the driver client as the host meets them: the built
// library loaded at run time beside the providers of each case, its gatherers driven through
// the exports, and the providers' call trace read afterwards.
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <dlfcn.h>
#include <unistd.h>
#endif

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/LoadedLibrary.h"
#include "tests/support/TestEnvironment.h"

using testsupport::joinPath;
using testsupport::LoadedLibrary;
using testsupport::ScopedEnv;
using testsupport::ScratchDir;

namespace {

const std::vector<std::string> kGathererOrder = {"AdapterData", "PCIInfo", "EISAInfo",
                                                 "DetailedLayoutInfo"};

std::string example(const char* name) {
    return testsupport::exampleMachinePath(name);
}

// The trace lines whose first word starts with `prefix` ("SINF_"), or is one of the device
// calls (prefix empty): OPEN, IOCTL, CLOSE.
std::vector<std::string> calls(const std::string& trace, const std::string& prefix) {
    std::vector<std::string> out;
    for (const std::string& line : testsupport::readLines(trace)) {
        std::string word = line.substr(0, line.find(' '));
        bool device = word == "OPEN" || word == "IOCTL" || word == "CLOSE";
        if (prefix.empty() ? device : word.rfind(prefix, 0) == 0) out.push_back(word);
    }
    return out;
}

std::size_t count(const std::vector<std::string>& words, const std::string& word) {
    std::size_t n = 0;
    for (const auto& w : words) n += w == word;
    return n;
}

// Index of a gatherer by name, -1 when the library does not hold it.
int indexOf(const testsupport::Exports& v, const std::string& name) {
    for (int i = 0; i < v.NumGatherers(); ++i)
        if (v.Name(i) && name == v.Name(i)) return i;
    return -1;
}

// Everything a host does short of writing the bag: init, update (plain and DMI-driven),
// lengths and buffers, for every gatherer.
void driveGatherers(const testsupport::Exports& v) {
    for (int i = 0; i < v.NumGatherers(); ++i) {
        v.Init(i);
        v.DMIInit(i, 0xFFFFFFFF);
        v.Update(i, nullptr, 0);
        v.DMIUpdate(i, 0xFFFFFFFF);
        std::uint32_t length = v.GetDataBufLen(i, nullptr, 0);
        if (length > 0 && length < (1u << 20)) {
            std::vector<unsigned char> buffer(length);
            v.FillDataBuf(i, buffer.data(), nullptr, 0);
        }
    }
}

std::uint32_t dataLength(const testsupport::Exports& v, const std::string& gatherer) {
    int i = indexOf(v, gatherer);
    return i < 0 ? 0 : v.GetDataBufLen(i, nullptr, 0);
}

#if !defined(_WIN32)

// A folder with the library, the message library and the providers that a case wants. The
// library finds its providers beside itself (RUNPATH $ORIGIN).
class Stage {
  public:
    Stage() {
        add(testsupport::binDir(), "libdovozir.so");
        if (testsupport::fileExists(joinPath(testsupport::binDir(), "libkovmsg32.so")))
            add(testsupport::binDir(), "libkovmsg32.so");
    }
    ~Stage() { expectProvidersUnloaded(); }
    void add(const std::string& fromDir, const std::string& name) {
        ASSERT_TRUE(testsupport::copyFile(joinPath(fromDir, name), dir_.file(name))) << name;
    }
    void kovsys32(const std::string& variant = {}) {
        add(variant.empty()
                ? testsupport::binDir()
                : joinPath(joinPath(testsupport::binDir(), "kovsys32-variants"), variant),
            "libkovsys32.so");
    }
    void kovrdx() { add(testsupport::binDir(), "libkovrdx.so"); }
    std::string library() const { return dir_.file("libdovozir.so"); }
    std::string file(const std::string& name) const { return dir_.file(name); }

    // Unloading the library releases the providers it loaded: none of them stays in the
    // process (and the next case gets the providers of its own folder).
    static void expectProvidersUnloaded() {
        for (const char* name : {"libdovozir.so", "libkovsys32.so", "libkovrdx.so"}) {
            void* h = dlopen(name, RTLD_NOW | RTLD_NOLOAD);
            EXPECT_EQ(h, nullptr) << name << " is still loaded";
            if (h) dlclose(h);
        }
    }

  private:
    ScratchDir dir_;
};

TEST(LoadedBinding, WithoutKovsys32OrTheDeviceTheLibraryLoadsAndWorks) {
    Stage stage;
    ScopedEnv machine("KOV_MACHINE", example("option-select-machine.json"));
    ScopedEnv trace("KOV_TRACE", stage.file("trace.txt"));
    {
        LoadedLibrary lib(stage.library());
        ASSERT_TRUE(lib.ok()) << lib.error();
        const auto& v = lib.vuzi();
        int n = v.NumGatherers();
        EXPECT_GE(n, 1);
        EXPECT_LE(n, 4);
        // The gatherers that exist hold their places in the fixed order.
        std::size_t next = 0;
        for (int i = 0; i < n; ++i) {
            ASSERT_NE(v.Name(i), nullptr);
            while (next < kGathererOrder.size() && kGathererOrder[next] != v.Name(i)) ++next;
            EXPECT_LT(next, kGathererOrder.size()) << v.Name(i) << " out of order";
        }
        if (indexOf(v, "DetailedLayoutInfo") >= 0) {
            EXPECT_EQ(n, 4);
        }
        driveGatherers(v);
        EXPECT_EQ(dataLength(v, "AdapterData"), 0u);
        EXPECT_EQ(dataLength(v, "PCIInfo"), 0u);
        EXPECT_EQ(dataLength(v, "EISAInfo"), 0u);
        if (indexOf(v, "DetailedLayoutInfo") >= 0) {
            EXPECT_EQ(dataLength(v, "DetailedLayoutInfo"), 18u);
        }
    }
    EXPECT_TRUE(testsupport::readLines(stage.file("trace.txt")).empty());
}

TEST(LoadedBinding, AReadyBindingCallsThroughAndClosesAtUnload) {
    Stage stage;
    stage.kovsys32();
    ScopedEnv machine("KOV_MACHINE", example("option-select-machine.json"));
    ScopedEnv trace("KOV_TRACE", stage.file("trace.txt"));
    {
        LoadedLibrary lib(stage.library());
        ASSERT_TRUE(lib.ok()) << lib.error();
        EXPECT_EQ(calls(stage.file("trace.txt"), "SINF_"), std::vector<std::string>{"SINF_Init"})
            << "SINF_Init runs while the library loads";
        driveGatherers(lib.vuzi());
        if (indexOf(lib.vuzi(), "AdapterData") >= 0) {
            EXPECT_GT(dataLength(lib.vuzi(), "AdapterData"), 32u);
        }
        if (indexOf(lib.vuzi(), "DetailedLayoutInfo") >= 0) {
            EXPECT_EQ(dataLength(lib.vuzi(), "DetailedLayoutInfo"), 18u + 19u * 8u);
        }
    }
    auto sinf = calls(stage.file("trace.txt"), "SINF_");
    ASSERT_GE(sinf.size(), 2u);
    EXPECT_EQ(sinf.front(), "SINF_Init");
    EXPECT_EQ(sinf.back(), "SINF_Close");
    EXPECT_EQ(count(sinf, "SINF_Init"), 1u);
    EXPECT_EQ(count(sinf, "SINF_Close"), 1u);
}

TEST(LoadedBinding, WhenSinfInitFailsNothingElseIsEverCalled) {
    Stage stage;
    stage.kovsys32();
    testsupport::writeFile(stage.file("m.json"), R"({"systemInformation": {"init": 0,
        "slotConfiguration": {"slotCount": 2, "busKind": 1}, "posConfiguration": {},
        "physicalSlots": {"entries": [{"typeBits": 8, "posSlot": 1}]},
        "systemConfiguration": {"slotCount": 2}}})");
    ScopedEnv machine("KOV_MACHINE", stage.file("m.json"));
    ScopedEnv trace("KOV_TRACE", stage.file("trace.txt"));
    {
        LoadedLibrary lib(stage.library());
        ASSERT_TRUE(lib.ok()) << lib.error();
        driveGatherers(lib.vuzi());
        EXPECT_EQ(dataLength(lib.vuzi(), "AdapterData"), 0u);
    }
    EXPECT_EQ(calls(stage.file("trace.txt"), "SINF_"), std::vector<std::string>{"SINF_Init"})
        << "not even SINF_Close";
}

TEST(LoadedBinding, WithoutSinfInitNoEntryPointIsCalled) {
    Stage stage;
    stage.kovsys32("without-init");
    ScopedEnv machine("KOV_MACHINE", example("option-select-machine.json"));
    ScopedEnv trace("KOV_TRACE", stage.file("trace.txt"));
    {
        LoadedLibrary lib(stage.library());
        ASSERT_TRUE(lib.ok()) << lib.error();
        driveGatherers(lib.vuzi());
    }
    EXPECT_TRUE(calls(stage.file("trace.txt"), "SINF_").empty());
}

TEST(LoadedBinding, WithoutOnlyThePosEntryPointTheOthersStillWork) {
    Stage stage;
    stage.kovsys32("without-pos");
    ScopedEnv machine("KOV_MACHINE", example("option-select-machine.json"));
    ScopedEnv trace("KOV_TRACE", stage.file("trace.txt"));
    {
        LoadedLibrary lib(stage.library());
        ASSERT_TRUE(lib.ok()) << lib.error();
        driveGatherers(lib.vuzi());
        if (indexOf(lib.vuzi(), "DetailedLayoutInfo") >= 0) {
            EXPECT_EQ(dataLength(lib.vuzi(), "DetailedLayoutInfo"), 18u + 19u * 8u);
        }
    }
    auto sinf = calls(stage.file("trace.txt"), "SINF_");
    EXPECT_EQ(count(sinf, "SINF_GetPOSConfiguration"), 0u);
    EXPECT_EQ(sinf.front(), "SINF_Init");
    EXPECT_EQ(sinf.back(), "SINF_Close");
}

// ------------------------------------------------------------------------ the driver

TEST(LoadedDriver, WithoutADeviceTheLibraryLoadsAndNeverClosesIt) {
    Stage stage;
    stage.kovrdx();
    testsupport::writeFile(stage.file("m.json"), R"({"hardwareAccess": {"available": false}})");
    ScopedEnv machine("KOV_MACHINE", stage.file("m.json"));
    ScopedEnv trace("KOV_TRACE", stage.file("trace.txt"));
    {
        LoadedLibrary lib(stage.library());
        ASSERT_TRUE(lib.ok()) << lib.error();
        // The device becomes available after the library loaded: it is not used.
        testsupport::writeFile(stage.file("m.json"), R"({"hardwareAccess": {"pci": {"functions":
            [{"bus": 0, "device": 0, "function": 0, "vendorId": "0x8086"}]},
            "eisa": {"slots": [{"slot": 0}]}}})");
        driveGatherers(lib.vuzi());
        EXPECT_EQ(dataLength(lib.vuzi(), "PCIInfo"), 0u);
        EXPECT_EQ(dataLength(lib.vuzi(), "EISAInfo"), 0u);
    }
    EXPECT_EQ(calls(stage.file("trace.txt"), ""), std::vector<std::string>{"OPEN"});
    auto lines = testsupport::readLines(stage.file("trace.txt"));
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines[0].find("result=-1"), std::string::npos) << lines[0];
}

TEST(LoadedDriver, AnOpenDeviceCarriesTheQueriesAndIsClosedAtUnload) {
    Stage stage;
    stage.kovrdx();
    ScopedEnv machine("KOV_MACHINE", example("eisa-server.json"));
    ScopedEnv trace("KOV_TRACE", stage.file("trace.txt"));
    {
        LoadedLibrary lib(stage.library());
        ASSERT_TRUE(lib.ok()) << lib.error();
        EXPECT_EQ(calls(stage.file("trace.txt"), ""), std::vector<std::string>{"OPEN"})
            << "the device is opened while the library loads";
        driveGatherers(lib.vuzi());
        if (indexOf(lib.vuzi(), "PCIInfo") >= 0) {
            EXPECT_EQ(dataLength(lib.vuzi(), "PCIInfo"), 2750u);
        }
        if (indexOf(lib.vuzi(), "EISAInfo") >= 0) {
            EXPECT_GT(dataLength(lib.vuzi(), "EISAInfo"), 336u);
        }
    }
    auto device = calls(stage.file("trace.txt"), "");
    EXPECT_EQ(count(device, "OPEN"), 1u);
    EXPECT_EQ(count(device, "CLOSE"), 1u);
    EXPECT_EQ(device.back(), "CLOSE");
}

#else  // _WIN32

// On Windows the library and the providers sit in the test program's folder, which the
// system searches first.
TEST(LoadedBinding, Kovsys32AnswersFromTheMachineFileAndTheDeviceIsUnavailable) {
    ScratchDir dir;
    ScopedEnv machine("KOV_MACHINE", example("option-select-machine.json"));
    ScopedEnv trace("KOV_TRACE", dir.file("trace.txt"));
    {
        LoadedLibrary lib;
        ASSERT_TRUE(lib.ok()) << lib.error();
        EXPECT_EQ(calls(dir.file("trace.txt"), "SINF_"), std::vector<std::string>{"SINF_Init"});
        driveGatherers(lib.vuzi());
        if (indexOf(lib.vuzi(), "AdapterData") >= 0) {
            EXPECT_GT(dataLength(lib.vuzi(), "AdapterData"), 32u);
        }
        if (indexOf(lib.vuzi(), "DetailedLayoutInfo") >= 0) {
            EXPECT_EQ(dataLength(lib.vuzi(), "DetailedLayoutInfo"), 18u + 19u * 8u);
        }
        // No kernel driver is built: \\.\KOVRDX is unavailable and the PCI and EISA
        // gatherers have nothing.
        EXPECT_EQ(dataLength(lib.vuzi(), "PCIInfo"), 0u);
        EXPECT_EQ(dataLength(lib.vuzi(), "EISAInfo"), 0u);
    }
    auto sinf = calls(dir.file("trace.txt"), "SINF_");
    ASSERT_GE(sinf.size(), 2u);
    EXPECT_EQ(sinf.back(), "SINF_Close");
    EXPECT_GT(count(sinf, "SINF_GetSlotConfiguration"), 0u);
}

#endif

}  // namespace

#if !defined(_WIN32)
// The library must find its providers beside itself, in each case's folder: a loader path
// that points at the build's own folder would find the providers there first. Such a path
// is read when the process starts, so the program starts again without it.
int main(int argc, char** argv) {
    const char* path = std::getenv("LD_LIBRARY_PATH");
    if (path && *path) {
        std::string kept, entry;
        std::string all = std::string(path) + ":";
        bool changed = false;
        for (char c : all) {
            if (c != ':') {
                entry += c;
                continue;
            }
            std::string canonical = entry;
            if (char* real = realpath(entry.c_str(), nullptr)) {
                canonical = real;
                std::free(real);
            }
            char* bin = realpath(testsupport::binDir().c_str(), nullptr);
            bool isBin = bin && canonical == bin;
            std::free(bin);
            if (isBin) {
                changed = true;
            } else if (!entry.empty()) {
                kept += (kept.empty() ? "" : ":") + entry;
            }
            entry.clear();
        }
        if (changed) {
            if (kept.empty())
                unsetenv("LD_LIBRARY_PATH");
            else
                setenv("LD_LIBRARY_PATH", kept.c_str(), 1);
            execv("/proc/self/exe", argv);
        }
    }
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
#endif
