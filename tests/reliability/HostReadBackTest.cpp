// The host's read-back judges the row index as well as the rows. The host runs as a child
// process on the PCI workstation, with a library that hands every call to the real one and,
// after each fill, changes one node of a group's row index in the bag, as another program
// sharing the bag might (RelayVuziLibrary.cpp). A node naming a row the group does not hold,
// or a row no node names, fails the run (exit 5, the group and the rows named), never
// "done"; the same run without the change is done. Each run starts from a new bag.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/TestEnvironment.h"

namespace {

using testsupport::joinPath;

struct HostRun {
    int exit = -1;
    std::string out;
};

HostRun runHost(const std::string& dir, const std::string& damage) {
    const std::string bin = testsupport::binDir();
    const std::string machine =
        joinPath(testsupport::sourceDir(), "examples/machines/pci-workstation.json");
    const std::string command =
        "cd '" + dir + "' && rm -f KOVRDMI.BAG && DOVOZIR_REGISTRY='" + dir +
        "/registry.reg' KOV_MACHINE= RELAY_TARGET='" + joinPath(bin, "libdovozir.so") +
        "' RELAY_BAG='" + dir + "/KOVRDMI.BAG' RELAY_DAMAGE='" + damage + "' '" +
        joinPath(bin, "dovozir-host") + "' --library '" + joinPath(bin, "librelayvuzi.so") +
        "' --machine '" + machine + "' --data-dir '" + dir + "' 2>&1";
    HostRun r;
    std::FILE* p = ::popen(command.c_str(), "r");
    if (!p) return r;
    std::array<char, 4096> chunk;
    for (std::size_t n; (n = std::fread(chunk.data(), 1, chunk.size(), p)) > 0;)
        r.out.append(chunk.data(), n);
    const int status = ::pclose(p);
    r.exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

TEST(HostReadBack, ARowIndexNotNamingExactlyTheRowsFailsTheRun) {
    testsupport::ScratchDir dir(false);
    testsupport::writeFile(dir.file("registry.reg"),
                           "Windows Registry Editor Version 5.00\r\n\r\n"
                           "[HKEY_LOCAL_MACHINE\\SOFTWARE\\QXR\\PVL\\Parameters]\r\n"
                           "\"DMIPATH\"=\"" +
                               dir.path() + "\"\r\n");
    const HostRun clean = runHost(dir.path(), "");
    ASSERT_EQ(clean.exit, 0) << clean.out;
    ASSERT_NE(clean.out.find("Result: done"), std::string::npos) << clean.out;

    const struct {
        const char* damage;  // group:node:row
        const char* problem;
    } cases[] = {
        // The PCI workstation's group 36 holds rows 0 to 10: node 0 names row 0.
        {"36:0:40", "the row index of group 36 names row 40, which the group does not hold"},
        {"36:0:1", "the row index of group 36 does not name row 0"},
        // Group 19 holds rows 1 to 6.
        {"19:2:9", "the row index of group 19 names row 9, which the group does not hold"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.damage);
        const HostRun r = runHost(dir.path(), c.damage);
        EXPECT_EQ(r.exit, 5) << r.out;
        EXPECT_NE(r.out.find(c.problem), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("Result: done"), std::string::npos) << r.out;
    }
}

}  // namespace
