// Driver replies that lie about their length, through the library loaded beside a stand-in
// driver (OverlongReplyDriver.cpp): a claimed length beyond the 260-byte reply must not lead
// the gatherer past it, and a short one leaves the undelivered header bytes at zero.
#include <gtest/gtest.h>

#include <cstring>

#include "host/packets/PciReport.h"
#include "tests/support/LoadedLibrary.h"
#include "tests/support/TestEnvironment.h"

using namespace testsupport;

TEST(PciReplies, LengthsBeyondTheReplyBufferAreNotTrusted) {
#if defined(_WIN32)
    GTEST_SKIP() << "the stand-in driver is a Linux provider";
#else
    // The library is copied beside the stand-in driver, so that its loader finds that one.
    ScratchDir scratch;
    ASSERT_TRUE(copyFile(joinPath(binDir(), "libdovozir.so"), scratch.file("libdovozir.so")));
    ASSERT_TRUE(copyFile(joinPath(binDir(), "libkovmsg32.so"), scratch.file("libkovmsg32.so")));
    ASSERT_TRUE(
        copyFile(joinPath(PCI_OVERLONG_DRIVER_DIR, "libkovrdx.so"), scratch.file("libkovrdx.so")));
    std::string registry = scratch.file("registry.reg");
    writeFile(registry,
              "Windows Registry Editor Version 5.00\r\n\r\n"
              "[HKEY_LOCAL_MACHINE\\SOFTWARE\\QXR\\PVL\\Parameters]\r\n");
    ScopedEnv registryEnv("DOVOZIR_REGISTRY", registry);

    LoadedLibrary lib(scratch.file("libdovozir.so"));
    ASSERT_TRUE(lib.ok()) << lib.error();
    const auto& v = lib.vuzi();
    int index = -1;
    for (int i = 0; i < v.NumGatherers(); ++i)
        if (const char* name = v.Name(static_cast<std::uint32_t>(i)))
            if (std::strcmp(name, "PCIInfo") == 0) index = i;
    ASSERT_GE(index, 0);
    const auto pci = static_cast<std::uint32_t>(index);

    ASSERT_EQ(v.Update(pci, nullptr, 0), 1);
    std::vector<std::uint8_t> packet(2750, 0);
    ASSERT_EQ(v.FillDataBuf(pci, packet.data(), nullptr, 0), 1);
    auto j = host::pciPacketToJson(packet.data(), packet.size());
    ASSERT_TRUE(j["valid"].get<bool>()) << j.dump();
    ASSERT_EQ(j["buses"][0]["deviceCount"], 3) << "the driver's answers did not arrive";
    const auto& f = j["buses"][0]["functions"];

    // Configuration byte i of device d reads d * 64 + i + 1.
    EXPECT_EQ(f[0]["vendorId"], 0x0201);
    EXPECT_EQ(f[0]["deviceId"], 0x0403);
    EXPECT_EQ(f[0]["progIf"], 10);
    EXPECT_EQ(f[0]["subClass"], 11);
    EXPECT_EQ(f[0]["baseClass"], 12);
    EXPECT_EQ(f[0]["romBaseLow"], 0x3231);
    EXPECT_EQ(f[0]["maxLatency"], 64);
    EXPECT_EQ(f[1]["vendorId"], 0x4241);
    EXPECT_EQ(f[1]["maxLatency"], 128);
    // Only three bytes delivered: the rest of the record is the cleared reply.
    EXPECT_EQ(f[2]["vendorId"], 0x8281);
    EXPECT_EQ(f[2]["deviceId"], 0x0083);
    for (const char* key : {"command", "revisionId", "baseClass", "headerType", "romBaseLow",
                            "interruptLine", "maxLatency"})
        EXPECT_EQ(f[2][key], 0) << key;
    EXPECT_EQ(f[2]["deviceNumber"], 2);

    EXPECT_EQ(v.FillDMIInfo(pci, 36, 0, 0), 1);
#endif
}
