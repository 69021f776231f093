// The providers as the library meets them: libkovsys32.so and libkovrdx.so loaded at run time,
// their entry points called by name, with a machine file or the machine itself as source.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "base/ByteOrder.h"
#include "platform/ProviderAbi.h"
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
    }
    bool ok() const { return open_ && control_ && close_; }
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
};

const char* kMachine = R"({
  "systemInformation": {"init": 7, "systemConfiguration": {"slotCount": 3},
                        "physicalSlots": {"entries": [{"typeBits": 16}]}},
  "hardwareAccess": {"pci": {"functions": [
      {"bus": 0, "device": 1, "function": 2, "vendorId": "0x8086", "deviceId": "0x7112"}]},
    "eisa": {"slots": [{"slot": 0, "productId": "CPQ0591", "functions": [{}]}]}}
})";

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
