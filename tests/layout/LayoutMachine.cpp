#include "tests/layout/LayoutMachine.h"

#include <cstdio>
#include <cstring>

namespace layouttest {

LayoutMachine::LayoutMachine(const nlohmann::json& machine, const std::string& libraryPath)
    : machine_(machine, testsupport::MachineSetup().withTrace(false).withLibrary(libraryPath)) {}

std::vector<std::uint8_t> LayoutMachine::packet(std::uint32_t gatherer, bool* guardIntact) const {
    testsupport::GuardedPacket p = machine_.guardedPacket(gatherer);
    if (guardIntact) *guardIntact = p.guardIntact();
    return std::move(p.bytes);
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
