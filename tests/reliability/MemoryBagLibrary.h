// The library of this process with its bag in the memory file system (MemoryFileSystem.h),
// as the reliability tests run it: the library's companions copied into a scratch folder, a
// registry that names the bag's folder "memory", and every gatherer's data read once, so
// that every later fill writes the same rows. The machine is the one KOV_MACHINE names.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "tests/reliability/MemoryFileSystem.h"

namespace reliability {

class MemoryBagLibrary {
  public:
    // From a suite's SetUpTestSuite and TearDownTestSuite. With `deviceOpen` the machine has
    // a device and the driver's handle must be open.
    static void setUp(bool deviceOpen);
    static void tearDown();

    // One fill of `group` by `gatherer` on `before` (no file when absent) with `fault` armed;
    // the file system's counters then tell what the fill did. Returns the bag afterwards
    // (after a crash: what the disk held; empty when there is no bag) and, in `atFault`, its
    // durable image just before the fault.
    static memfs::Bytes fill(std::uint32_t gatherer, std::uint32_t group,
                             const std::optional<memfs::Bytes>& before,
                             const memfs::Fault& fault = {},
                             std::optional<memfs::Bytes>* atFault = nullptr);

    // The bag's path in the memory file system, known after the first fill on no bag.
    static const std::string& bagPath();
    // A file of that name in the scratch folder.
    static std::string scratchFile(const std::string& name);
};

}  // namespace reliability
