/*
 * Runs the library inside the test process with its bag in memory, so that a test can fill a group
 * on a chosen bag under a chosen fault. setUp prepares the folder, the registry and the gatherers
 * and only then diverts the file operations; fill starts from an emptied file system each time,
 * and tearDown undoes the setup. The scratch folder, the registry setting and the bag's path are
 * shared by the whole process, so setUp must come before a fill.
 */
#include "tests/reliability/MemoryBagLibrary.h"

#include <gtest/gtest.h>

#include <memory>

#include "library/Exports.h"
#include "platform/HardwareAccessDriver.h"
#include "tests/support/TestEnvironment.h"

namespace reliability {

namespace {

std::unique_ptr<testsupport::ScratchDir> scratch;
std::unique_ptr<testsupport::ScopedEnv> registryEnv;
std::string bag;

}  // namespace

void MemoryBagLibrary::setUp(bool deviceOpen) {
    // The library's static objects must be part of this program: a use of one links them in.
    const bool opened = hardwareAccessDriver.handle() != platform::kDeviceNotOpened;
    if (deviceOpen) {
        ASSERT_TRUE(opened) << "the machine's device did not open";
    }
    ASSERT_EQ(VUZI_NumGatherers(), 4);
    scratch = std::make_unique<testsupport::ScratchDir>(true);
    const std::string src = testsupport::sourceDir();
    testsupport::copyFile(testsupport::joinPath(src, "examples/adapter.dat"), "adapter.dat");
    const std::string eisacfg =
        testsupport::joinPath(testsupport::binDir(), "../examples/eisacfg.dat");
    if (testsupport::fileExists(eisacfg)) testsupport::copyFile(eisacfg, "eisacfg.dat");
    const std::string registry = scratch->file("registry.reg");
    testsupport::writeFile(registry,
                           "Windows Registry Editor Version 5.00\r\n\r\n"
                           "[HKEY_LOCAL_MACHINE\\SOFTWARE\\QXR\\PVL\\Parameters]\r\n"
                           "\"DMIPATH\"=\"memory\"\r\n");
    registryEnv = std::make_unique<testsupport::ScopedEnv>("DOVOZIR_REGISTRY", registry);
    for (std::uint32_t i = 0; i < 4; ++i) {
        VUZI_Init(i);
        VUZI_Update(i, nullptr, 0);
        VUZI_DMIUpdate(i, 0xFFFFFFFFu);
    }
    // Comes last, so that what the gatherers read above still comes from the system's files.
    memfs::MemoryFileSystem::instance().install();
}

void MemoryBagLibrary::tearDown() {
    memfs::MemoryFileSystem::instance().uninstall();
    // The variable names a file in the scratch folder, so it goes before the folder does.
    registryEnv.reset();
    scratch.reset();
}

memfs::Bytes MemoryBagLibrary::fill(std::uint32_t gatherer, std::uint32_t group,
                                    const std::optional<memfs::Bytes>& before,
                                    const memfs::Fault& fault,
                                    std::optional<memfs::Bytes>* atFault) {
    memfs::MemoryFileSystem& fs = memfs::MemoryFileSystem::instance();
    fs.reset();
    // The path is learned below, from a fill that leaves exactly one file; a fill without `before`
    // must therefore run before one that passes it.
    if (before) fs.setFile(bag, *before);
    fs.arm(fault);
    VUZI_FillDMIInfo(gatherer, group, 0, 0);
    EXPECT_EQ(fs.openHandles(), 0u) << "a fill left the bag open";
    if (bag.empty() && fs.paths().size() == 1) bag = fs.paths().front();
    if (atFault) {
        // No image for the bag means that the fault never fired or that the bag did not exist yet
        // when it did; both give nullopt.
        const auto& images = fs.imagesBeforeFault();
        auto it = images.find(bag);
        *atFault = it == images.end() ? std::nullopt : std::optional<memfs::Bytes>(it->second);
    }
    return fs.exists(bag) ? fs.file(bag) : memfs::Bytes{};
}

const std::string& MemoryBagLibrary::bagPath() {
    return bag;
}

std::string MemoryBagLibrary::scratchFile(const std::string& name) {
    return scratch->file(name);
}

}  // namespace reliability
