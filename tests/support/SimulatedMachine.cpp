/*
 * Sets up the environment variables and files that describe a machine, then loads the library, so
 * that everything is in place before any library code runs. The remaining methods rewrite the
 * machine file or call the loaded exports.
 */
#include "tests/support/SimulatedMachine.h"

#include <cstdlib>
#include <cstring>

#include "dmibag/DMIBagPath.h"

namespace testsupport {

namespace {
constexpr std::size_t kGuardSize = 64;
constexpr std::uint8_t kGuardByte = 0xCC;
constexpr const char* kMachineName = "machine.json";
}  // namespace

SimulatedMachine::SimulatedMachine(const nlohmann::json& machine, MachineSetup setup) {
    if (machine.is_null()) {
        noMachine_.emplace("KOV_MACHINE");
    } else {
        rewriteMachine(machine);
        machineEnv_.emplace("KOV_MACHINE", scratch_.file(kMachineName));
    }
    traceEnv_.emplace("KOV_TRACE", setup.trace ? tracePath() : "");
    if (setup.bagFolder == MachineSetup::BagFolder::Scratch) {
        const std::string registry = scratch_.file("registry.reg");
        writeFile(registry,
                  "Windows Registry Editor Version 5.00\r\n\r\n"
                  "[HKEY_LOCAL_MACHINE\\SOFTWARE\\QXR\\PVL\\Parameters]\r\n"
                  "\"DMIPATH\"=\"" +
                      scratch_.path() + "\"\r\n");
        registryEnv_.emplace("DOVOZIR_REGISTRY", registry);
    } else {
        // Names a file not written here, so a value of the variable set outside the test does not
        // apply.
        registryEnv_.emplace("DOVOZIR_REGISTRY", scratch_.file("no-registry.reg"));
    }
    // Found as the library finds it. Without a registry value that may lie outside the
    // scratch folder (the system directory under Wine), so a bag an earlier test left goes.
    char path[dmibagpath::kPathSize];
    // Must come after the registry variable is set, since the location is to be the one the
    // library will find.
    dmibagpath::locateBagFile("KOVRDMI.BAG", path);
    bagPath_ = path;
    removeFile(bagPath_);
    // Written after the old bag is removed, so a bag supplied among these files survives.
    for (const auto& [name, bytes] : setup.files) writeFile(scratch_.file(name), bytes);
    library_ = std::make_unique<LoadedLibrary>(setup.libraryPath);
}

void SimulatedMachine::rewriteMachine(const nlohmann::json& machine) const {
    writeFile(scratch_.file(kMachineName), machine.dump(2));
}

// Gives -1 both for an unknown name and for a library that did not load completely.
std::int32_t SimulatedMachine::indexOf(const char* name) const {
    if (!ok()) return -1;
    const std::int32_t count = vuzi().NumGatherers();
    for (std::int32_t i = 0; i < count; ++i) {
        const char* n = vuzi().Name(static_cast<std::uint32_t>(i));
        if (n && std::strcmp(n, name) == 0) return i;
    }
    return -1;
}

// Calls the exports without checking ok(), so the caller must. The buffer gets 64 guard bytes past
// the reported length. For a length of 100, offsets 100 to 163 are checked, and a write at 103
// sets overwritten to 103. A stray byte equal to the guard value goes unnoticed.
GuardedPacket SimulatedMachine::guardedPacket(std::uint32_t gatherer) const {
    GuardedPacket p;
    const std::uint32_t length = vuzi().GetDataBufLen(gatherer, nullptr, 0);
    p.bytes.assign(length + kGuardSize, kGuardByte);
    p.result = vuzi().FillDataBuf(gatherer, p.bytes.data(), nullptr, 0);
    for (std::size_t i = length; i < p.bytes.size() && !p.overwritten; ++i)
        if (p.bytes[i] != kGuardByte) p.overwritten = i;
    // Drops the guard, leaving just the packet's reported length.
    p.bytes.resize(length);
    return p;
}

}  // namespace testsupport
