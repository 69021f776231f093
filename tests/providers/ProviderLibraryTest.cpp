// The providers as the library meets them: libkovsys32.so and libkovrdx.so loaded at run time,
// their entry points called by name, with a machine file or the machine itself as source.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "base/ByteOrder.h"
#include "platform/ProviderAbi.h"
#include "providers/kovsys32/LiveSystemInformation.h"
#include "tests/support/SmbiosDumpBuilder.h"
#include "tests/support/TestEnvironment.h"

using testsupport::ScopedEnv;
using testsupport::ScratchDir;

namespace {

using Bytes = std::vector<std::uint8_t>;
using InitFn = std::int32_t (*)();
using BlockFn = std::int32_t (*)(void*, std::uint16_t*);

class Module {
  public:
    explicit Module(const std::string& name)
        : handle_(dlopen(testsupport::joinPath(testsupport::binDir(), name).c_str(),
                         RTLD_NOW | RTLD_LOCAL)) {}
    ~Module() {
        if (handle_) dlclose(handle_);
    }
    template <typename Fn>
    Fn get(const char* name) const {
        return reinterpret_cast<Fn>(dlsym(handle_, name));
    }
    bool ok() const { return handle_ != nullptr; }

  private:
    void* handle_;
};

// The first word of every trace line.
std::vector<std::string> entryPoints(const std::string& trace) {
    std::vector<std::string> out;
    for (const std::string& line : testsupport::readLines(trace))
        out.push_back(line.substr(0, line.find(' ')));
    return out;
}

constexpr std::uint32_t kQuery = 0x80002008;

struct Reply {
    int ok = 0;
    std::uint32_t returned = 0;
    Bytes bytes;
};

class Device {
  public:
    Device() : module_("libkovrdx.so") {
        open_ = module_.get<KovRdxOpenFn>(kKovRdxOpen);
        control_ = module_.get<KovRdxDeviceIoControlFn>(kKovRdxDeviceIoControl);
        close_ = module_.get<KovRdxCloseFn>(kKovRdxClose);
        source_ = module_.get<KovRdxSourceFn>(kKovRdxSource);
    }
    bool ok() const { return open_ && control_ && close_ && source_; }
    // The kind of source of the open device and the file it reads.
    std::pair<std::uint32_t, std::string> source() {
        char file[512] = {};
        std::uint32_t kind = source_(file, sizeof file);
        return {kind, file};
    }
    std::intptr_t open(const char* name = "\\\\.\\KOVRDX") { return open_(name); }
    int close(std::intptr_t h) { return close_(h); }
    Reply query(std::intptr_t h, std::uint32_t kind, std::uint32_t bus, std::uint32_t slot,
                std::uint32_t size = 260) {
        unsigned char request[12];
        le::put32(request, 0, kind);
        le::put32(request, 4, bus);
        le::put32(request, 8, slot);
        Reply r;
        r.bytes.assign(size, 0);
        r.ok = control_(h, kQuery, request, 12, r.bytes.data(), size, &r.returned);
        return r;
    }

  private:
    Module module_;
    KovRdxOpenFn open_ = nullptr;
    KovRdxDeviceIoControlFn control_ = nullptr;
    KovRdxCloseFn close_ = nullptr;
    KovRdxSourceFn source_ = nullptr;
};

const char* kMachine = R"({
  "systemInformation": {"init": 7, "systemConfiguration": {"slotCount": 3},
                        "physicalSlots": {"entries": [{"typeBits": 16}]}},
  "hardwareAccess": {"pci": {"functions": [
      {"bus": 0, "device": 1, "function": 2, "vendorId": "0x8086", "deviceId": "0x7112"}]},
    "eisa": {"slots": [{"slot": 0, "productId": "CPQ0591", "functions": [{}]}]}}
})";

// The machine files beside which KOVRDX reads a recorded PCI space: eisa.json gives EISA
// slots only, full.json PCI and EISA, off.json an unavailable device.
void writeHardwareAccessMachines(const ScratchDir& dir) {
    testsupport::writeFile(dir.file("eisa.json"),
                           R"({"hardwareAccess": {"eisa": {"slots": [{"slot": 1}]}}})");
    testsupport::writeFile(dir.file("full.json"), kMachine);
    testsupport::writeFile(dir.file("off.json"), R"({"hardwareAccess": {"available": false}})");
}

}  // namespace

TEST(Kovsys32Library, AnswersFromTheMachineFileReadAtInit) {
    ScratchDir dir;
    testsupport::writeFile(dir.file("a.json"), kMachine);
    testsupport::writeFile(dir.file("b.json"), R"({"systemInformation": {"init": 1}})");
    ScopedEnv trace("KOV_TRACE", dir.file("trace.txt"));
    Module sys("libkovsys32.so");
    ASSERT_TRUE(sys.ok());
    auto init = sys.get<InitFn>("SINF_Init");
    auto close = sys.get<InitFn>("SINF_Close");
    auto config = sys.get<BlockFn>("SINF_GetSystemConfiguration");
    auto slots = sys.get<BlockFn>("SINF_GetPhysSlotConfig");
    for (const char* name :
         {"SINF_Init", "SINF_Close", "SINF_GetSlotConfiguration", "SINF_GetSystemConfiguration",
          "SINF_GetAdapterAddress", "SINF_GetPOSConfiguration", "SINF_GetPhysSlotConfig"})
        EXPECT_NE(sys.get<void*>(name), nullptr) << name;

    Bytes block(96, 0);
    std::uint16_t length = 96;
    {
        // The file is named when SINF_Init runs, not when the library is loaded.
        ScopedEnv machine("KOV_MACHINE", dir.file("a.json"));
        ASSERT_EQ(init(), 7);
    }
    EXPECT_EQ(config(block.data(), &length), 1);
    EXPECT_EQ(le::get16(block.data(), 46), 3);
    length = 0;
    EXPECT_EQ(slots(nullptr, &length), 0);
    EXPECT_EQ(length, 29);
    EXPECT_EQ(close(), 1);
    EXPECT_EQ(config(block.data(), &length), 0) << "nothing to answer from after SINF_Close";

    ScopedEnv machine("KOV_MACHINE", dir.file("b.json"));
    EXPECT_EQ(init(), 1);
    length = 96;
    EXPECT_EQ(config(block.data(), &length), 0);
    EXPECT_EQ(length, 96);

    EXPECT_EQ(
        entryPoints(dir.file("trace.txt")),
        (std::vector<std::string>{
            "SINF_Init", "SINF_GetSystemConfiguration", "SINF_GetPhysSlotConfig", "SINF_Close",
            "SINF_GetSystemConfiguration", "SINF_Init", "SINF_GetSystemConfiguration"}));
    auto lines = testsupport::readLines(dir.file("trace.txt"));
    EXPECT_NE(lines[2].find("buffer=null length=0 result=0 length=29"), std::string::npos)
        << lines[2];
}

TEST(Kovsys32Library, AnInvalidMachineFileMakesInitFail) {
    ScratchDir dir;
    testsupport::writeFile(dir.file("bad.json"),
                           R"({"systemInformation": {"slotConfiguration": {"busKind": "one"}}})");
    ScopedEnv machine("KOV_MACHINE", dir.file("bad.json"));
    ScopedEnv trace("KOV_TRACE", dir.file("trace.txt"));
    Module sys("libkovsys32.so");
    ASSERT_TRUE(sys.ok());
    testing::internal::CaptureStderr();
    EXPECT_EQ(sys.get<InitFn>("SINF_Init")(), 0);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(dir.file("bad.json")), std::string::npos) << err;
    EXPECT_NE(err.find("systemInformation.slotConfiguration.busKind"), std::string::npos) << err;
    Bytes block(20);
    std::uint16_t length = 20;
    EXPECT_EQ(sys.get<BlockFn>("SINF_GetSlotConfiguration")(block.data(), &length), 0);
    EXPECT_NE(testsupport::readLines(dir.file("trace.txt")).at(0).find("result=0"),
              std::string::npos);
}

TEST(Kovsys32Library, TheLiveSourceHasNoOptionSelectBus) {
    testsupport::unsetEnv("KOV_MACHINE");
    Module sys("libkovsys32.so");
    ASSERT_TRUE(sys.ok());
    ASSERT_EQ(sys.get<InitFn>("SINF_Init")(), 1);
    Bytes block(200, 0);
    for (const char* name :
         {"SINF_GetSlotConfiguration", "SINF_GetAdapterAddress", "SINF_GetPOSConfiguration"}) {
        std::uint16_t length = 116;
        EXPECT_EQ(sys.get<BlockFn>(name)(block.data(), &length), 0) << name;
        EXPECT_EQ(length, 116) << name;
    }
    // The slot block is there exactly when the firmware lists System Slots.
    std::uint16_t length = 0;
    sys.get<BlockFn>("SINF_GetPhysSlotConfig")(nullptr, &length);
    std::ifstream dmi("/sys/firmware/dmi/tables/DMI", std::ios::binary);
    if (!dmi) {
        EXPECT_EQ(length, 0) << "no SMBIOS here, so no slot table";
    } else if (length) {
        Bytes slots(length);
        EXPECT_EQ(sys.get<BlockFn>("SINF_GetPhysSlotConfig")(slots.data(), &length), 1);
        EXPECT_EQ(le::get16(slots.data(), 4), 19);
        EXPECT_EQ(length, 10 + 19 * le::get16(slots.data(), 2));
    }
    sys.get<InitFn>("SINF_Close")();
}

namespace {

// The physical slot block KOVSYS32 answers with, or empty when the call fails.
Bytes slotBlock(const Module& sys) {
    std::uint16_t length = 0;
    sys.get<BlockFn>("SINF_GetPhysSlotConfig")(nullptr, &length);
    Bytes block(length);
    if (!length || sys.get<BlockFn>("SINF_GetPhysSlotConfig")(block.data(), &length) != 1)
        return {};
    return block;
}

testsupport::SmbiosTable dumpedTable() {
    testsupport::SmbiosTable t;
    t.slot(0xAA, 0x0D, 1, 0, 2, 0x08, 4).slot(0x06, 0x05, 2, 0, 0, 0x60).end();
    return t;
}

}  // namespace

TEST(Kovsys32Library, ReadsTheSlotTableFromAnSmbiosDump) {
    ScratchDir dir;
    const auto table = dumpedTable();
    const Bytes expected = *systemInformationFromSmbios(table.bytes).physicalSlots;
    Bytes file = testsupport::smbiosDumpFile(table, testsupport::EntryPoint::Smbios3);
    testsupport::writeFile(dir.file("dump.bin"), std::string(file.begin(), file.end()));
    testsupport::writeFile(dir.file("pos.json"),
                           R"({"systemInformation": {"init": 1, "slotConfiguration": {}}})");
    testsupport::writeFile(dir.file("full.json"), kMachine);
    testsupport::writeFile(dir.file("none.json"), R"({"hardwareAccess": {}})");
    testsupport::writeFile(dir.file("bad.bin"), std::string(file.begin(), file.begin() + 40));
    testsupport::unsetEnv("KOV_MACHINE");
    Module sys("libkovsys32.so");
    ASSERT_TRUE(sys.ok());
    auto init = sys.get<InitFn>("SINF_Init");
    auto close = sys.get<InitFn>("SINF_Close");
    struct Case {
        const char* what;
        const char* machine;  // null: none
        const char* dump;
        std::int32_t init;
        std::size_t slots;  // entries in the block, 0: no block
    } cases[] = {
        {"the dump alone", nullptr, "dump.bin", 1, 2},
        {"a machine file that gives no slot block", "pos.json", "dump.bin", 1, 2},
        {"a machine file that gives one", "full.json", "dump.bin", 7, 1},
        {"a machine file without the section", "none.json", "dump.bin", 1, 2},
        {"a bad dump alone", nullptr, "bad.bin", 0, 0},
        {"a bad dump beside a machine file", "pos.json", "bad.bin", 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::optional<ScopedEnv> machine;
        if (c.machine) machine.emplace("KOV_MACHINE", dir.file(c.machine));
        ScopedEnv dump("KOV_SMBIOS", dir.file(c.dump));
        testing::internal::CaptureStderr();
        EXPECT_EQ(init(), c.init);
        std::string err = testing::internal::GetCapturedStderr();
        Bytes block = slotBlock(sys);
        if (c.slots == 0) {
            EXPECT_TRUE(block.empty());
        } else {
            ASSERT_GE(block.size(), 4u);
            EXPECT_EQ(le::get16(block.data(), 2), c.slots);
            if (c.slots == 2) {
                EXPECT_EQ(block, expected) << "the live source's block";
            }
        }
        if (std::string(c.dump) == "bad.bin") {
            EXPECT_EQ(err, "KOVSYS32: SMBIOS dump " + dir.file("bad.bin") +
                               ": offset 0x20: the table's length " +
                               std::to_string(table.bytes.size()) +
                               " runs past the end of the file (40 bytes)\n");
        } else {
            EXPECT_EQ(err, "");
        }
        close();
    }
}

TEST(KovrdxLibrary, AnswersPciFromAnLspciDump) {
    ScratchDir dir;
    testsupport::writeFile(dir.file("dump.txt"),
                           "00:00.0 Host bridge: Example\n"
                           "00: 86 80 37 12 06 00 00 00 02 00 00 06 00 00 00 00\n"
                           "10: 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00\n\n"
                           "00:01.2 USB controller: Example\n"
                           "00: 86 80 20 70 05 00 80 02 01 00 03 0c 00 40 00 00\n\n"
                           "0001:00:02.0 VGA compatible controller: Example\n"
                           "00: de 10 00 01 05 00 80 02 01 00 00 03 00 40 00 00\n");
    testsupport::writeFile(dir.file("bad.txt"), "00:00.0 x\n00: 86 80 37 12 06\n");
    writeHardwareAccessMachines(dir);
    testsupport::unsetEnv("KOV_MACHINE");
    Device dev;
    ASSERT_TRUE(dev.ok());
    struct Case {
        const char* what;
        const char* machine;
        const char* dump;
        bool opens;
        std::uint32_t host;  // reply length for 00:00.0
        std::uint32_t usb;   // for 00:01.2
        int eisa;            // EISA query result
    } cases[] = {
        {"the dump alone", nullptr, "dump.txt", true, 32, 16, 0},
        {"beside a machine file with EISA only", "eisa.json", "dump.txt", true, 32, 16, 1},
        {"a machine file's PCI wins", "full.json", "dump.txt", true, 2, 64, 1},
        {"an unavailable device stays so", "off.json", "dump.txt", false, 0, 0, 0},
        {"a bad dump alone", nullptr, "bad.txt", false, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::optional<ScopedEnv> machine;
        if (c.machine) machine.emplace("KOV_MACHINE", dir.file(c.machine));
        ScopedEnv dump("KOV_PCI_DUMP", dir.file(c.dump));
        testing::internal::CaptureStderr();
        std::intptr_t h = dev.open();
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(h != -1, c.opens) << err;
        if (std::string(c.dump) == "bad.txt") {
            EXPECT_EQ(err, "KOVRDX: PCI dump " + dir.file("bad.txt") +
                               ": line 2: 5 bytes where a line holds 16\n");
        }
        if (h == -1) continue;
        Reply host = dev.query(h, 4, 0, 0);
        EXPECT_EQ(host.ok, 1);
        EXPECT_EQ(le::get32(host.bytes.data(), 0), c.host);
        if (c.host == 32) {
            EXPECT_EQ(le::get16(host.bytes.data(), 6), 0x1237);
        }
        Reply usb = dev.query(h, 4, 0, 2 * 32 + 1);
        EXPECT_EQ(le::get32(usb.bytes.data(), 0), c.usb);
        if (std::string(c.machine ? c.machine : "") != "full.json") {
            EXPECT_EQ(le::get32(dev.query(h, 4, 0, 2).bytes.data(), 0), 2u) << "no such function";
            EXPECT_EQ(le::get32(dev.query(h, 4, 1, 0).bytes.data(), 0), 0u) << "no such bus";
        }
        EXPECT_EQ(dev.query(h, 1, 1, 0, 336).ok, c.eisa);
        dev.close(h);
    }
}

// A configuration-manager recording gives the PCI space that neither the machine file nor a
// PCI dump gives; the machine file's other parts (its EISA slots) stand beside it.
TEST(KovrdxLibrary, TakesPciFromARecordingAfterTheMachineFileAndTheDump) {
    ScratchDir dir;
    testsupport::writeFile(dir.file("rec.cfgmgr"),
                           "dovozir configuration-manager recording 1\n"
                           "[PCI\\VEN_8086&DEV_7020\\0]\n"
                           "HardwareID=PCI\\VEN_8086&DEV_7020&CC_0C0300\n"
                           "BusNumber=0\nAddress=0x00030000\n");
    testsupport::writeFile(dir.file("bad.cfgmgr"), "not a recording\n");
    testsupport::writeFile(dir.file("dump.txt"),
                           "00:00.0 Host bridge: Example\n"
                           "00: 86 80 37 12 06 00 00 00 02 00 00 06 00 00 00 00\n");
    writeHardwareAccessMachines(dir);
    testsupport::unsetEnv("KOV_MACHINE");
    testsupport::unsetEnv("KOV_PCI_DUMP");
    Device dev;
    ASSERT_TRUE(dev.ok());
    struct Case {
        const char* what;
        const char* machine;
        const char* dump;
        const char* recording;
        bool opens;
        std::uint32_t kind;  // KovRdxSource
        const char* file;    // the file it names
        std::uint32_t host;  // reply length for 00:00.0
        std::uint32_t usb;   // for 00:03.0
        int eisa;            // EISA query result
    } cases[] = {
        {"the recording alone", nullptr, nullptr, "rec.cfgmgr", true, kRdxSourceCfgmgrRecorded,
         "rec.cfgmgr", 2, 64, 0},
        {"beside a machine file with EISA only", "eisa.json", nullptr, "rec.cfgmgr", true,
         kRdxSourceCfgmgrRecorded, "rec.cfgmgr", 2, 64, 1},
        {"a machine file's PCI wins", "full.json", nullptr, "rec.cfgmgr", true,
         kRdxSourceMachineFile, "full.json", 2, 2, 1},
        {"a PCI dump wins", nullptr, "dump.txt", "rec.cfgmgr", true, kRdxSourcePciDump, "dump.txt",
         16, 2, 0},
        {"an unavailable device stays so", "off.json", nullptr, "rec.cfgmgr", false, kRdxSourceNone,
         "", 0, 0, 0},
        {"a bad recording alone", nullptr, nullptr, "bad.cfgmgr", false, kRdxSourceNone, "", 0, 0,
         0},
        {"a bad recording beside a machine file with EISA only", "eisa.json", nullptr, "bad.cfgmgr",
         true, kRdxSourceMachineFile, "eisa.json", 0, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::optional<ScopedEnv> machine, dump;
        if (c.machine) machine.emplace("KOV_MACHINE", dir.file(c.machine));
        if (c.dump) dump.emplace("KOV_PCI_DUMP", dir.file(c.dump));
        ScopedEnv recording("KOV_CFGMGR", dir.file(c.recording));
        testing::internal::CaptureStderr();
        std::intptr_t h = dev.open();
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(h != -1, c.opens) << err;
        if (std::string(c.recording) == "bad.cfgmgr") {
            EXPECT_EQ(
                err.rfind(
                    "KOVRDX: configuration-manager recording " + dir.file("bad.cfgmgr") + ": ", 0),
                0u)
                << err;
        } else {
            EXPECT_EQ(err, "");
        }
        auto [kind, file] = dev.source();
        EXPECT_EQ(kind, c.kind);
        EXPECT_EQ(file, *c.file ? dir.file(c.file) : "");
        if (h == -1) continue;
        if (c.host == 0) {
            // No PCI space: every PCI query fails.
            EXPECT_EQ(dev.query(h, 4, 0, 0).ok, 0);
        } else {
            EXPECT_EQ(le::get32(dev.query(h, 4, 0, 0).bytes.data(), 0), c.host);
            Reply usb = dev.query(h, 4, 0, 3);
            EXPECT_EQ(le::get32(usb.bytes.data(), 0), c.usb);
            if (c.usb == 64) {
                EXPECT_EQ(le::get16(usb.bytes.data(), 4 + 2), 0x7020);
                EXPECT_EQ(usb.bytes[4 + 0x0B], 0x0C);
            }
        }
        EXPECT_EQ(dev.query(h, 1, 1, 0, 336).ok, c.eisa);
        dev.close(h);
        EXPECT_EQ(dev.source().first, kRdxSourceNone) << "closed";
    }
}

TEST(KovrdxLibrary, OpensOnceWithoutSharingAndAnswersFromTheMachineFile) {
    ScratchDir dir;
    testsupport::writeFile(dir.file("m.json"), kMachine);
    ScopedEnv machine("KOV_MACHINE", dir.file("m.json"));
    ScopedEnv trace("KOV_TRACE", dir.file("trace.txt"));
    Device dev;
    ASSERT_TRUE(dev.ok());
    EXPECT_EQ(dev.open("\\\\.\\OTHER"), -1);
    std::intptr_t h = dev.open("\\\\.\\kovrdx");
    ASSERT_NE(h, -1);
    ASSERT_NE(h, 0);
    EXPECT_EQ(dev.open(), -1) << "no sharing";

    Reply r = dev.query(h, 4, 0, 2 * 32 + 1);
    EXPECT_EQ(r.ok, 1);
    EXPECT_EQ(r.returned, 68u);
    EXPECT_EQ(le::get32(r.bytes.data(), 0), 64u);
    EXPECT_EQ(le::get16(r.bytes.data(), 4), 0x8086);
    r = dev.query(h, 1, 0, 0, 336);
    EXPECT_EQ(r.ok, 1);
    EXPECT_EQ(r.bytes[10], 1);
    EXPECT_EQ(dev.query(h + 1, 4, 0, 0).ok, 0) << "a handle that was not opened";

    EXPECT_EQ(dev.close(h), 1);
    EXPECT_EQ(dev.close(h), 0);
    EXPECT_EQ(dev.query(h, 4, 0, 0).ok, 0);
    std::intptr_t again = dev.open();
    EXPECT_NE(again, -1) << "open again after close";
    dev.close(again);

    EXPECT_EQ(entryPoints(dir.file("trace.txt")),
              (std::vector<std::string>{"OPEN", "OPEN", "OPEN", "IOCTL", "IOCTL", "IOCTL", "CLOSE",
                                        "CLOSE", "IOCTL", "OPEN", "CLOSE"}));
    auto lines = testsupport::readLines(dir.file("trace.txt"));
    EXPECT_NE(lines[3].find("kind=4 bus=0 slot=0x41"), std::string::npos) << lines[3];
    EXPECT_NE(lines[2].find("source=busy result=-1"), std::string::npos) << lines[2];
}

TEST(KovrdxLibrary, UnavailableDevices) {
    ScratchDir dir;
    struct Case {
        const char* content;
        bool invalid;
    } cases[] = {
        {R"({"hardwareAccess": {"available": false, "pci": {}}})", false},
        {R"({"systemInformation": {}})", false},
        {R"({"hardwareAccess": {"pci": {"buses": "all"}}})", true},
        {"not json", true},
    };
    Device dev;
    ASSERT_TRUE(dev.ok());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content);
        testsupport::writeFile(dir.file("m.json"), c.content);
        ScopedEnv machine("KOV_MACHINE", dir.file("m.json"));
        testing::internal::CaptureStderr();
        EXPECT_EQ(dev.open(), -1);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(err.find("KOVRDX") != std::string::npos, c.invalid) << err;
    }
    // Without `pci` or `eisa` the device opens, and every query fails.
    testsupport::writeFile(dir.file("m.json"), R"({"hardwareAccess": {}})");
    ScopedEnv machine("KOV_MACHINE", dir.file("m.json"));
    std::intptr_t h = dev.open();
    ASSERT_NE(h, -1);
    EXPECT_EQ(dev.query(h, 4, 0, 0).ok, 0);
    EXPECT_EQ(dev.query(h, 1, 0, 0, 336).ok, 0);
    dev.close(h);
}

// ------------------------------------------------------------------------ live PCI

namespace {

// lspci -x: "BB:DD.F description" and then lines "OO: xx xx ..." of configuration bytes.
std::map<std::string, Bytes> lspciConfig() {
    std::map<std::string, Bytes> out;
    FILE* p = popen("lspci -x 2>/dev/null", "r");
    if (!p) return out;
    std::string text;
    char buf[4096];
    while (std::size_t n = fread(buf, 1, sizeof buf, p)) text.append(buf, n);
    if (pclose(p) != 0) return {};
    std::istringstream in(text);
    std::string line, current;
    while (std::getline(in, line)) {
        if (line.size() > 7 && line[2] == ':' && line[5] == '.' && line[7] == ' ') {
            current = line.substr(0, 7);
            out[current];
        } else if (!current.empty() && line.size() > 4 && line[2] == ':' && line[3] == ' ') {
            std::istringstream bytes(line.substr(4));
            std::string b;
            while (bytes >> b)
                out[current].push_back(static_cast<std::uint8_t>(std::stoul(b, nullptr, 16)));
        }
    }
    return out;
}

}  // namespace

TEST(KovrdxLive, RepliesHoldTheConfigurationBytesLspciShows) {
    auto functions = lspciConfig();
    if (functions.empty()) GTEST_SKIP() << "lspci is not installed or lists nothing";
    testsupport::unsetEnv("KOV_MACHINE");
    Device dev;
    ASSERT_TRUE(dev.ok());
    std::intptr_t h = dev.open();
    ASSERT_NE(h, -1);
    std::map<unsigned, std::set<unsigned>> devicesOnBus;
    for (const auto& [address, bytes] : functions) {
        SCOPED_TRACE(address);
        unsigned bus = std::stoul(address.substr(0, 2), nullptr, 16);
        unsigned device = std::stoul(address.substr(3, 2), nullptr, 16);
        unsigned function = std::stoul(address.substr(6, 1), nullptr, 16);
        devicesOnBus[bus].insert(device);
        Reply r = dev.query(h, 4, bus, function * 32 + device);
        ASSERT_EQ(r.ok, 1);
        // The 64-byte header and no more, however much the config file holds.
        std::uint32_t length = le::get32(r.bytes.data(), 0);
        ASSERT_GE(length, bytes.size());
        EXPECT_EQ(length, 64u);
        EXPECT_EQ(r.returned, 4 + length);
        EXPECT_EQ(Bytes(r.bytes.begin() + 4, r.bytes.begin() + 4 + bytes.size()), bytes);
    }
    // A device number nobody uses on an existing bus, and a bus the kernel does not list.
    for (const auto& [bus, devices] : devicesOnBus) {
        unsigned free = 0;
        while (devices.count(free)) ++free;
        if (free > 31) continue;
        Reply r = dev.query(h, 4, bus, free);
        ASSERT_EQ(r.ok, 1);
        std::uint32_t length = le::get32(r.bytes.data(), 0);
        EXPECT_TRUE(length == 1 || length == 2) << length;
    }
    unsigned missing = 0;
    char name[64];
    do {
        std::snprintf(name, sizeof name, "/sys/class/pci_bus/0000:%02x", ++missing);
    } while (missing < 255 && std::filesystem::exists(name));
    Reply none = dev.query(h, 4, missing, 0);
    ASSERT_EQ(none.ok, 1);
    EXPECT_EQ(le::get32(none.bytes.data(), 0), 0u);
    EXPECT_EQ(dev.query(h, 1, 0, 0, 336).ok, 0) << "no live EISA";
    dev.close(h);
}
