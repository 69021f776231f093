#include "tests/layout/LayoutMachine.h"

#include <cstdio>
#include <cstring>

#include "dmibag/DMIBagPath.h"

namespace layouttest {

namespace {

constexpr std::size_t kGuardSize = 32;
constexpr std::uint8_t kGuardByte = 0xCC;

std::string writeMachine(const testsupport::ScratchDir& scratch, const nlohmann::json& machine) {
    std::string path = scratch.file("machine.json");
    testsupport::writeFile(path, machine.dump(2));
    return path;
}

}  // namespace

LayoutMachine::LayoutMachine(const nlohmann::json& machine, const std::string& libraryPath)
    : machinePath_(writeMachine(scratch_, machine)),
      machineEnv_("KOV_MACHINE", machinePath_),
      // No registry file: the bag is looked for by its bare name, in the scratch folder.
      registryEnv_("DOVOZIR_REGISTRY", scratch_.file("no-registry.reg")) {
    // Found as the library finds it. Without a registry value that is the scratch folder on
    // Linux but the system directory under Wine, so a bag left by an earlier test goes first.
    char path[dmibagpath::kPathSize];
    dmibagpath::locateBagFile("KOVRDMI.BAG", path);
    bagPath_ = path;
    testsupport::removeFile(bagPath_);
    library_ = std::make_unique<testsupport::LoadedLibrary>(libraryPath);
}

std::int32_t LayoutMachine::index(const char* name) const {
    if (!ok()) return -1;
    const std::int32_t count = vuzi().NumGatherers();
    for (std::int32_t i = 0; i < count; ++i) {
        const char* n = vuzi().Name(static_cast<std::uint32_t>(i));
        if (n && std::strcmp(n, name) == 0) return i;
    }
    return -1;
}

std::vector<std::uint8_t> LayoutMachine::packet(std::uint32_t gatherer, bool* guardIntact) const {
    const std::uint32_t length = vuzi().GetDataBufLen(gatherer, nullptr, 0);
    std::vector<std::uint8_t> buffer(length + kGuardSize, kGuardByte);
    vuzi().FillDataBuf(gatherer, buffer.data(), nullptr, 0);
    bool intact = true;
    for (std::size_t i = length; i < buffer.size(); ++i) intact = intact && buffer[i] == kGuardByte;
    if (guardIntact) *guardIntact = intact;
    buffer.resize(length);
    return buffer;
}

std::string hexOf(const std::vector<std::uint8_t>& bytes) {
    std::string text;
    char pair[4];
    for (std::uint8_t b : bytes) {
        std::snprintf(pair, sizeof pair, "%02x", b);
        if (!text.empty()) text += ' ';
        text += pair;
    }
    return text;
}

}  // namespace layouttest
