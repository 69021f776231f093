// The four gatherers as the host drives them, with one of the library's outside sources
// answering from the fuzz input: the system-information library's blocks (slot
// configuration, option-select configuration, adapter addresses, physical slot table,
// system configuration) when built with FUZZ_SCRIPTED_SINF, the driver's PCI and EISA
// replies when built with FUZZ_SCRIPTED_DRIVER. The other source answers as a small sound
// machine. Every packet is filled into a buffer of exactly its announced length and read
// back with the host's decoders; every DMI group is written into a fresh bag (in memory),
// which must then read back without a single problem: whatever the sources said, the rows
// the library writes are well formed.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <sstream>
#include <vector>

#include "host/bag/BagReader.h"
#include "host/packets/PacketDecoders.h"
#include "library/Exports.h"
#include "tests/fuzz/FuzzSupport.h"
#include "tests/reliability/MemoryFileSystem.h"

#if defined(FUZZ_SCRIPTED_SINF) == defined(FUZZ_SCRIPTED_DRIVER)
#error "choose the scripted source: FUZZ_SCRIPTED_SINF or FUZZ_SCRIPTED_DRIVER"
#endif

namespace {

FuzzSetScriptFn sinfScript = nullptr;
FuzzSetScriptFn driverScript = nullptr;

constexpr std::uint32_t kGatherers = 4;
constexpr std::uint32_t kAllFlags = 0xFFFFFFFFu;
// Each gatherer's own groups, and one it does not serve (its placeholder path).
constexpr std::uint32_t kGroups[kGatherers][3] = {
    {35, 19, 36}, {36, 19, 37}, {37, 19, 35}, {7, 19, 35}};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzsupport::enterScratchFolder(
#if defined(FUZZ_SCRIPTED_SINF)
        "sinf"
#else
        "driver"
#endif
    );
    fuzzsupport::copySourceFile("examples/adapter.dat", "adapter.dat");
    sinfScript = fuzzsupport::providerScript("KOVSYS32.DLL");
    driverScript = fuzzsupport::providerScript("KOVRDX.DLL");
    sinfScript(nullptr, 0);
    driverScript(nullptr, 0);
    memfs::MemoryFileSystem::instance().install();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    memfs::MemoryFileSystem& fs = memfs::MemoryFileSystem::instance();
    fs.reset();
#if defined(FUZZ_SCRIPTED_SINF)
    sinfScript(data, size);
#else
    driverScript(data, size);
#endif

    // The host's calling order: start passes, update passes, the DMI-driven updates.
    for (std::uint32_t i = 0; i < kGatherers; ++i) VUZI_Init(i);
    for (std::uint32_t i = 0; i < kGatherers; ++i) VUZI_Update(i, nullptr, 0);
    for (std::uint32_t i = 0; i < kGatherers; ++i) {
        std::uint32_t flags = 0;
        VUZI_FlagDMIInits(i, 19, 0, &flags);
        VUZI_DMIInit(i, flags);
        VUZI_DMIUpdate(i, kAllFlags);
    }

    host::BagContents none;
    for (std::uint32_t i = 0; i < kGatherers; ++i) {
        const std::uint32_t length = VUZI_GetDataBufLen(i, nullptr, 0);
        // Exactly the announced length: a write past it is a heap overflow.
        std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[length]);
        VUZI_FillDataBuf(i, buffer.get(), nullptr, 0);
        if (length >= 8) {
            std::ostringstream out;
            const std::uint32_t id = VUZI_GetUniquePacketID(i);
            host::printPacket(id, buffer.get(), length, none, out);
            host::packetToJson(id, buffer.get(), length, none);
        }
    }

    for (std::uint32_t i = 0; i < kGatherers; ++i)
        for (std::uint32_t group : kGroups[i]) VUZI_FillDMIInfo(i, group, 0, 0);

    const memfs::Bytes bag = fs.file(fuzzsupport::bagPath());
    host::BagDocument doc;
    doc.store.path = fuzzsupport::bagPath();
    host::decodeBag(bag, doc);
    if (!doc.problems.empty()) {
        std::string all;
        for (const std::string& p : doc.problems) all += "\n  " + p;
        fuzzsupport::fail("the bag written from these answers has problems:" + all);
    }
    return 0;
}
