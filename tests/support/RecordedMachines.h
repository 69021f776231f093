// The machines that have both a machine file (examples/machines/) and a configuration-manager
// recording (examples/cfgmgr/): the six example machines and three real ones. The tests that
// compare a recording's inventory with the machine file's run over all of them.
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace testsupport {

inline auto recordedMachines() {
    return ::testing::Values(std::string("pci-workstation"), std::string("pcie-workstation"),
                             std::string("eisa-server"), std::string("option-select-machine"),
                             std::string("qm67-laptop"), std::string("z77-desktop"),
                             std::string("i865g-desktop"), std::string("pcie-links"));
}

// A machine's name as a test's name ("qm67-laptop" -> "qm67_laptop").
inline std::string machineTestName(const ::testing::TestParamInfo<std::string>& info) {
    std::string name = info.param;
    for (char& c : name)
        if (c == '-') c = '_';
    return name;
}

}  // namespace testsupport
