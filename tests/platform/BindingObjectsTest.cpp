// The binding's objects on their own: SystemAPI and DynamicLinkLibrary on providers chosen
// per case, and HardwareAccessDriver on the device provider, with the call trace showing
// what reached the providers.
#include <gtest/gtest.h>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include <cstring>
#include <string>
#include <vector>

#include "base/ByteOrder.h"
#include "platform/DynamicLinkLibrary.h"
#include "platform/HardwareAccessDriver.h"
#include "platform/SystemAPI.h"
#include "tests/support/TestEnvironment.h"

using testsupport::joinPath;
using testsupport::ScopedEnv;
using testsupport::ScratchDir;

namespace {

std::vector<std::string> firstWords(const std::string& trace) {
    std::vector<std::string> out;
    for (const std::string& line : testsupport::readLines(trace))
        out.push_back(line.substr(0, line.find(' ')));
    return out;
}

// A machine whose every block is there.
const char* kMachine = R"({"systemInformation": {
    "slotConfiguration": {"slotCount": 2, "presentMask": 3, "busKind": 1},
    "posConfiguration": {"slots": [{"adapterId": "0x8EFE", "optionBytes": [1, 2, 3, 4]}]},
    "adapterAddresses": [{"slot": 0, "type": 1, "address": "0x1C80"}],
    "physicalSlots": {"entries": [{"typeBits": 8, "posSlot": 1}]},
    "systemConfiguration": {"slotCount": 2}},
  "hardwareAccess": {"pci": {"functions": [
      {"bus": 0, "device": 5, "function": 0, "vendorId": "0x10B7", "deviceId": "0x9055"}]},
    "eisa": {"slots": [{"slot": 3, "productId": "TCM5092", "functions": [{}, {}]}]}}})";

// The provider's file name as the library asks for it, in a folder of the build.
std::string kovsys32In(const std::string& dir) {
    return joinPath(dir, "KOVSYS32.DLL");
}

#if !defined(_WIN32)
std::string variant(const char* name) {
    return joinPath(joinPath(testsupport::binDir(), "kovsys32-variants"), name);
}
#endif

// What every call operation answers, in the table's order.
struct Answers {
    std::int32_t slot, system, address, pos, phys;
};

Answers callEverything(const SystemAPI& api) {
    Answers a{};
    unsigned char buffer[256] = {};
    std::uint16_t length = kSlotConfigurationSize;
    a.slot = api.GetSlotConfiguration(buffer, &length);
    length = kSystemConfigurationSize;
    a.system = api.GetSystemConfiguration(buffer, &length);
    std::memset(buffer, 0, sizeof buffer);
    le::put16(buffer, 2, 1);
    le::put16(buffer, 4, 0);
    length = kAdapterAddressSize;
    a.address = api.GetAdapterAddress(buffer, &length);
    length = 0;
    api.GetPOSConfiguration(nullptr, &length);
    a.pos = length && length <= sizeof buffer ? api.GetPOSConfiguration(buffer, &length) : 0;
    length = 0;
    api.GetPhysSlotConfig(nullptr, &length);
    a.phys = length && length <= sizeof buffer ? api.GetPhysSlotConfig(buffer, &length) : 0;
    return a;
}

}  // namespace

TEST(SystemApiObject, WithoutTheLibraryEveryCallFailsAndTouchesNothing) {
    ScratchDir dir;
    SystemAPI api(kovsys32In(dir.path()).c_str());
    EXPECT_FALSE(api.isLoaded());
    EXPECT_EQ(api.initResult(), 0);
    std::uint16_t length = 0x1234;
    unsigned char buffer[32];
    std::memset(buffer, 0xAB, sizeof buffer);
    EXPECT_EQ(api.GetPhysSlotConfig(nullptr, &length), 0);
    EXPECT_EQ(length, 0x1234);
    for (auto call : {&SystemAPI::GetSlotConfiguration, &SystemAPI::GetSystemConfiguration,
                      &SystemAPI::GetAdapterAddress, &SystemAPI::GetPOSConfiguration,
                      &SystemAPI::GetPhysSlotConfig}) {
        EXPECT_EQ((api.*call)(buffer, &length), 0);
        EXPECT_EQ(length, 0x1234);
        for (unsigned char b : buffer) ASSERT_EQ(b, 0xAB);
    }
}

TEST(SystemApiObject, AReadyBindingReachesEveryEntryPointAndClosesOnce) {
    ScratchDir dir;
    testsupport::writeFile(dir.file("m.json"), kMachine);
    ScopedEnv machine("KOV_MACHINE", dir.file("m.json"));
    ScopedEnv trace("KOV_TRACE", dir.file("trace.txt"));
    {
        SystemAPI api(kovsys32In(testsupport::binDir()).c_str());
        ASSERT_TRUE(api.isLoaded());
        EXPECT_EQ(api.initResult(), 1);
        Answers a = callEverything(api);
        EXPECT_EQ(a.slot, 1);
        EXPECT_EQ(a.system, 1);
        EXPECT_EQ(a.address, 1);
        EXPECT_EQ(a.pos, 1);
        EXPECT_EQ(a.phys, 1);

        // The blocks arrive as the provider gave them, through the caller's length word.
        unsigned char slot[kSlotConfigurationSize] = {};
        std::uint16_t length = kSlotConfigurationSize;
        ASSERT_EQ(api.GetSlotConfiguration(slot, &length), 1);
        EXPECT_EQ(le::get16(slot, 2), 2);
        EXPECT_EQ(le::get16(slot, 18), 1);
        unsigned char address[kAdapterAddressSize] = {};
        le::put16(address, 2, 1);
        length = kAdapterAddressSize;
        ASSERT_EQ(api.GetAdapterAddress(address, &length), 1);
        EXPECT_STREQ(reinterpret_cast<char*>(address + 6), "0x1C80");
    }
    auto words = firstWords(dir.file("trace.txt"));
    ASSERT_FALSE(words.empty());
    EXPECT_EQ(words.front(), "SINF_Init");
    EXPECT_EQ(words.back(), "SINF_Close");
    std::size_t closes = 0;
    for (const auto& w : words) closes += w == "SINF_Close";
    EXPECT_EQ(closes, 1u);
}

TEST(SystemApiObject, WhenSinfInitFailsNothingElseIsCalled) {
    ScratchDir dir;
    testsupport::writeFile(dir.file("m.json"), R"({"systemInformation": {"init": 0,
        "slotConfiguration": {"busKind": 1}, "systemConfiguration": {"slotCount": 1}}})");
    ScopedEnv machine("KOV_MACHINE", dir.file("m.json"));
    ScopedEnv trace("KOV_TRACE", dir.file("trace.txt"));
    {
        SystemAPI api(kovsys32In(testsupport::binDir()).c_str());
        ASSERT_TRUE(api.isLoaded());
        EXPECT_EQ(api.initResult(), 0);
        Answers a = callEverything(api);
        EXPECT_EQ(a.slot + a.system + a.address + a.pos + a.phys, 0);
    }
    EXPECT_EQ(firstWords(dir.file("trace.txt")), std::vector<std::string>{"SINF_Init"});
}

#if !defined(_WIN32)

TEST(SystemApiObject, WithoutSinfInitNoEntryPointIsCalled) {
    ScratchDir dir;
    testsupport::writeFile(dir.file("m.json"), kMachine);
    ScopedEnv machine("KOV_MACHINE", dir.file("m.json"));
    ScopedEnv trace("KOV_TRACE", dir.file("trace.txt"));
    {
        SystemAPI api(kovsys32In(variant("without-init")).c_str());
        ASSERT_TRUE(api.isLoaded());
        EXPECT_EQ(api.initResult(), 0);
        Answers a = callEverything(api);
        EXPECT_EQ(a.slot + a.system + a.address + a.pos + a.phys, 0);
    }
    EXPECT_TRUE(firstWords(dir.file("trace.txt")).empty());
}

TEST(SystemApiObject, WithoutOnlyThePosEntryPointOnlyThatOperationFails) {
    ScratchDir dir;
    testsupport::writeFile(dir.file("m.json"), kMachine);
    ScopedEnv machine("KOV_MACHINE", dir.file("m.json"));
    ScopedEnv trace("KOV_TRACE", dir.file("trace.txt"));
    {
        SystemAPI api(kovsys32In(variant("without-pos")).c_str());
        ASSERT_EQ(api.initResult(), 1);
        std::uint16_t length = 0;
        EXPECT_EQ(api.GetPOSConfiguration(nullptr, &length), 0);
        EXPECT_EQ(length, 0) << "nothing was called that could set it";
        Answers a = callEverything(api);
        EXPECT_EQ(a.slot, 1);
        EXPECT_EQ(a.system, 1);
        EXPECT_EQ(a.address, 1);
        EXPECT_EQ(a.pos, 0);
        EXPECT_EQ(a.phys, 1);
    }
    for (const auto& w : firstWords(dir.file("trace.txt")))
        EXPECT_NE(w, "SINF_GetPOSConfiguration");
}

// dlopen with RTLD_NOLOAD tells whether a library is in the process (and adds a reference,
// given back at once).
bool inProcess(const std::string& path) {
    void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (h) dlclose(h);
    return h != nullptr;
}

TEST(DynamicLinkLibraryObject, LoadTwiceCountsTwoAndReleasesOnce) {
    const std::string path = joinPath(testsupport::binDir(), "libkovsys32.so");
    ASSERT_FALSE(inProcess(path));
    // A reference of the test's own: released once by the object, the library stays.
    void* own = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(own, nullptr);
    {
        DynamicLinkLibrary lib(kovsys32In(testsupport::binDir()).c_str());
        ASSERT_TRUE(lib.isLoaded());
        EXPECT_EQ(lib.referenceCount(), 1);
        EXPECT_EQ(lib.load(), 1);
        EXPECT_EQ(lib.referenceCount(), 2);
        EXPECT_NE(lib.procAddress("SINF_Init"), nullptr);
        EXPECT_EQ(lib.procAddress("SINF_NoSuchEntry"), nullptr);
    }
    EXPECT_TRUE(inProcess(path)) << "released more than once";
    dlclose(own);
    EXPECT_FALSE(inProcess(path));
    {
        DynamicLinkLibrary lib(kovsys32In(testsupport::binDir()).c_str());
        lib.load();
    }
    EXPECT_FALSE(inProcess(path)) << "not released";

    DynamicLinkLibrary none(nullptr);
    EXPECT_FALSE(none.isLoaded());
    EXPECT_EQ(none.referenceCount(), 0);
    EXPECT_EQ(none.procAddress("SINF_Init"), nullptr);
}

#endif

// ------------------------------------------------------------------------ the driver client

TEST(HardwareAccessDriverObject, AFailedOpenIsFinalAndNeverClosed) {
    ScratchDir dir;
    testsupport::writeFile(dir.file("m.json"), R"({"hardwareAccess": {"available": false}})");
    ScopedEnv machine("KOV_MACHINE", dir.file("m.json"));
    ScopedEnv trace("KOV_TRACE", dir.file("trace.txt"));
    {
        HardwareAccessDriver driver;
        EXPECT_EQ(driver.handle(), platform::kDeviceUnavailable);
        // The device appears: the client does not try again.
        testsupport::writeFile(dir.file("m.json"), kMachine);
        EXPECT_EQ(driver.handle(), platform::kDeviceUnavailable);
        EXPECT_FALSE(driver.available());
        unsigned char reply[kPciConfigReplySize] = {};
        EXPECT_FALSE(driver.query({kQueryPciConfig, 0, 5}, reply, sizeof reply));
    }
    EXPECT_EQ(firstWords(dir.file("trace.txt")), std::vector<std::string>{"OPEN"});
}

TEST(HardwareAccessDriverObject, AnOpenDeviceCarriesQueriesAndIsClosedOnce) {
    ScratchDir dir;
    testsupport::writeFile(dir.file("m.json"), kMachine);
    ScopedEnv machine("KOV_MACHINE", dir.file("m.json"));
    ScopedEnv trace("KOV_TRACE", dir.file("trace.txt"));
    {
        HardwareAccessDriver driver;
        ASSERT_TRUE(driver.available());
        platform::Device first = driver.handle();
        EXPECT_EQ(driver.handle(), first);

        unsigned char pci[kPciConfigReplySize] = {};
        ASSERT_TRUE(driver.query({kQueryPciConfig, 0, 5}, pci, sizeof pci));
        EXPECT_EQ(le::get32(pci, 0), 64u);
        EXPECT_EQ(le::get16(pci, 4), 0x10B7);
        EXPECT_EQ(le::get16(pci, 6), 0x9055);
        std::memset(pci, 0, sizeof pci);
        ASSERT_TRUE(driver.query({kQueryPciConfig, 0, 6}, pci, sizeof pci));
        EXPECT_EQ(le::get32(pci, 0), 2u);
        ASSERT_TRUE(driver.query({kQueryPciConfig, 1, 0}, pci, sizeof pci));
        EXPECT_EQ(le::get32(pci, 0), 0u);

        std::vector<unsigned char> eisa(kEisaFirstReplySize, 0);
        ASSERT_TRUE(driver.query({kQueryEisaSlot, 0, 3}, eisa.data(), kEisaFirstReplySize));
        EXPECT_EQ(eisa[4], 0);
        ASSERT_EQ(eisa[10], 2);
        eisa.assign(kEisaFirstReplySize + kEisaFunctionBlockSize * eisa[10], 0);
        ASSERT_TRUE(driver.query({kQueryEisaSlot, 0, 3}, eisa.data(),
                                 static_cast<std::uint32_t>(eisa.size())));
        EXPECT_EQ(eisa[12], 0x50);  // "TCM"
        ASSERT_TRUE(driver.query({kQueryEisaSlot, 0, 4}, eisa.data(), kEisaFirstReplySize));
        EXPECT_EQ(eisa[4], 0x83);

        // The device is not shared: a second client finds it unavailable.
        HardwareAccessDriver second;
        EXPECT_FALSE(second.available());
    }
    auto words = firstWords(dir.file("trace.txt"));
    ASSERT_FALSE(words.empty());
    EXPECT_EQ(words.front(), "OPEN");
    EXPECT_EQ(words.back(), "CLOSE");
    std::size_t opens = 0, closes = 0;
    for (const auto& w : words) opens += w == "OPEN", closes += w == "CLOSE";
    EXPECT_EQ(opens, 2u);
    EXPECT_EQ(closes, 1u) << "the failed second open is not closed";
    auto lines = testsupport::readLines(dir.file("trace.txt"));
    EXPECT_NE(lines[1].find("code=0x80002008 kind=4 bus=0 slot=0x5 output=260"), std::string::npos)
        << lines[1];
}

// Where the device cannot be opened, the client binds the substitute: on Windows KOVRDX.DLL
// (nothing is installed behind \\.\KOVRDX), on Linux none, since the device is already the
// user-space provider and a device it refuses is unavailable.
TEST(HardwareAccessDriverObject, TheSubstituteStandsInOnlyWhereThePlatformHasOne) {
    ScratchDir dir;
    ScopedEnv machine("KOV_MACHINE", dir.file("m.json"));
    testsupport::writeFile(dir.file("m.json"), kMachine);
    ScopedEnv trace("KOV_TRACE", dir.file("trace.txt"));
    {
        HardwareAccessDriver driver;
        unsigned char pci[kPciConfigReplySize] = {};
        ASSERT_TRUE(driver.query({kQueryPciConfig, 0, 5}, pci, sizeof pci));
        EXPECT_EQ(le::get16(pci, 4), 0x10B7);
#if defined(_WIN32)
        EXPECT_EQ(driver.handle(), platform::kDeviceUnavailable);
        EXPECT_TRUE(driver.usesSubstitute());
        EXPECT_NE(GetModuleHandleA("KOVRDX.DLL"), nullptr);
#else
        EXPECT_NE(driver.handle(), platform::kDeviceUnavailable);
        EXPECT_FALSE(driver.usesSubstitute());
#endif
        EXPECT_TRUE(driver.available());
    }
    EXPECT_EQ(firstWords(dir.file("trace.txt")),
              (std::vector<std::string>{"OPEN", "IOCTL", "CLOSE"}));
#if defined(_WIN32)
    EXPECT_EQ(GetModuleHandleA("KOVRDX.DLL"), nullptr) << "the substitute was not released";
#endif
}

#if defined(_WIN32)

// Under Wine, with neither a machine file nor a recording: the configuration manager of the
// system answers, whatever it holds (perhaps no PCI function at all), with the lengths the
// device's replies may have.
TEST(HardwareAccessDriverObject, WithoutADriverTheLiveConfigurationManagerAnswers) {
    ScratchDir dir;
    testsupport::unsetEnv("KOV_MACHINE");
    testsupport::unsetEnv("KOV_PCI_DUMP");
    testsupport::unsetEnv("KOV_CFGMGR");
    ScopedEnv trace("KOV_TRACE", dir.file("trace.txt"));
    {
        HardwareAccessDriver driver;
        EXPECT_EQ(driver.handle(), platform::kDeviceUnavailable);
        ASSERT_TRUE(driver.usesSubstitute());
        for (std::uint32_t bus = 0; bus < 5; ++bus)
            for (std::uint32_t slot = 0; slot < 256; ++slot) {
                unsigned char pci[kPciConfigReplySize] = {};
                ASSERT_TRUE(driver.query({kQueryPciConfig, bus, slot}, pci, sizeof pci));
                std::uint32_t length = le::get32(pci, 0);
                EXPECT_TRUE(length == 0 || length == 2 || length == 64) << length;
            }
        std::vector<unsigned char> eisa(kEisaFirstReplySize, 0);
        EXPECT_FALSE(driver.query({kQueryEisaSlot, 0, 0}, eisa.data(), kEisaFirstReplySize));
    }
    auto lines = testsupport::readLines(dir.file("trace.txt"));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "OPEN name=\\\\.\\KOVRDX source=cfgmgr:live result=1");
    EXPECT_EQ(lines.back().substr(0, 5), "CLOSE");
}

TEST(DynamicLinkLibraryObject, LoadTwiceCountsTwoAndReleasesOnce) {
    const std::string path = kovsys32In(testsupport::binDir());
    ASSERT_EQ(GetModuleHandleA("KOVSYS32.DLL"), nullptr);
    HMODULE own = LoadLibraryA(path.c_str());
    ASSERT_NE(own, nullptr);
    {
        DynamicLinkLibrary lib("KOVSYS32.DLL");
        ASSERT_TRUE(lib.isLoaded());
        EXPECT_EQ(lib.load(), 1);
        EXPECT_EQ(lib.referenceCount(), 2);
    }
    EXPECT_NE(GetModuleHandleA("KOVSYS32.DLL"), nullptr) << "released more than once";
    FreeLibrary(own);
    EXPECT_EQ(GetModuleHandleA("KOVSYS32.DLL"), nullptr);
}

#endif
