// What the host says when it cannot do its work: a library that is missing, that is no
// library or that lacks an export, and arguments it cannot use.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "tests/host/HostProcess.h"
#include "tests/support/TestEnvironment.h"

using hosttest::runHost;
using testsupport::ScratchDir;

namespace {

std::string libraryFile(const std::string& base) {
#if defined(_WIN32)
    return testsupport::joinPath(testsupport::binDir(), base + ".dll");
#else
    return testsupport::joinPath(testsupport::binDir(), "lib" + base + ".so");
#endif
}

}  // namespace

TEST(HostErrors, MissingLibraryIsNamedAndFails) {
    ScratchDir dir;
    std::string missing = dir.file("no-such-library.dll");
    auto r = runHost({"--library", missing}, dir.path());
    EXPECT_NE(r.exitCode, 0);
    EXPECT_NE(r.err.find("cannot load the library " + missing), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("Gatherers"), std::string::npos) << r.out;
}

TEST(HostErrors, FileThatIsNoLibraryIsNamedAndFails) {
    ScratchDir dir;
    std::string fake = dir.file("not-a-library.dll");
    testsupport::writeFile(fake, "this is a text file, not a library\n");
    auto r = runHost({"--library", fake}, dir.path());
    EXPECT_NE(r.exitCode, 0);
    EXPECT_NE(r.err.find("cannot load the library " + fake), std::string::npos) << r.err;
}

TEST(HostErrors, MissingExportIsNamed) {
    ScratchDir dir;
    std::string lib = libraryFile("fakevuzi-noprint");
    auto r = runHost({"--library", lib}, dir.path());
    EXPECT_NE(r.exitCode, 0);
    EXPECT_NE(r.err.find("the library " + lib + " lacks the export VUZI_Print"), std::string::npos)
        << r.err;
    // Only the one that is missing is named.
    EXPECT_EQ(r.err.find("VUZI_Init"), std::string::npos) << r.err;
}

// Bad arguments exit 2; a named file or folder that cannot be used exits 1, on one line
// that names it, before anything runs.
TEST(HostErrors, BadArgumentsAndUnusableFilesFailWithAMessage) {
    ScratchDir dir;
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string message;  // the whole of standard error, when not empty
    };
    const std::vector<Case> cases = {
        {{"--group", "abc"}, 2, ""},
        {{"--no-such-option"}, 2, ""},
        {{"bag"}, 2, ""},
        {{"bag", "dump"}, 2, ""},
        {{"--machine", dir.file("missing.json")},
         1,
         "dovozir-host: machine file " + dir.file("missing.json") + " does not exist\n"},
        {{"--machine", dir.path()},
         1,
         "dovozir-host: machine file " + dir.path() + " is a folder, not a machine file\n"},
        {{"--pci-dump", dir.file("missing.txt")},
         1,
         "dovozir-host: PCI dump " + dir.file("missing.txt") + ": does not exist\n"},
        {{"--pci-ids", dir.file("missing.ids")},
         1,
         "dovozir-host: PCI database (--pci-ids) " + dir.file("missing.ids") + " does not exist\n"},
        {{"--pnp-ids", dir.path()},
         1,
         "dovozir-host: PNP database (--pnp-ids) " + dir.path() +
             " is a folder, not a database file\n"},
        {{"--data-dir", dir.file("missing-folder")}, 1, ""},
        {{"bag", "check", dir.file("missing.bag")}, 1, ""},
    };
    for (const Case& c : cases) {
        auto r = runHost(c.args, dir.path());
        std::string shown;
        for (const auto& a : c.args) shown += a + " ";
        // Lines as the program wrote them (Windows ends them with CR LF).
        std::string err = r.err;
        err.erase(std::remove(err.begin(), err.end(), '\r'), err.end());
        EXPECT_EQ(r.exitCode, c.status) << shown << r.err;
        if (!c.message.empty()) {
            EXPECT_EQ(err, c.message) << shown;
        }
        EXPECT_FALSE(r.err.empty()) << shown;
        if (c.status == 1) {
            EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << shown << err;
        }
        EXPECT_EQ(r.out.find("Library:"), std::string::npos) << shown;
    }
}

#if defined(__linux__)
// The message-text library the host checks is the one the library then uses: loaded, and its
// initialisers run, once in the run. The loader's own account (LD_DEBUG=files) counts it.
TEST(HostErrors, TheCheckedMessageLibraryIsLoadedOnce) {
    namespace fs = std::filesystem;
    ScratchDir dir;
    testsupport::ScopedEnv registry("DOVOZIR_REGISTRY", dir.file("registry.reg"));
    testsupport::ScopedEnv debug("LD_DEBUG", "files");
    testsupport::ScopedEnv debugOutput("LD_DEBUG_OUTPUT", dir.file("loader"));
    const auto r =
        runHost({"--no-bag", "--machine", testsupport::exampleMachinePath("pci-workstation.json")},
                dir.path());
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::size_t inits = 0, files = 0;
    for (const auto& entry : fs::directory_iterator(dir.path())) {
        if (entry.path().filename().string().rfind("loader", 0) != 0) continue;
        ++files;
        const std::string log = testsupport::readFile(entry.path().string());
        for (const std::string& line : hosttest::linesWith(log, "calling init:"))
            if (line.find("/libkovmsg32.so") != std::string::npos) ++inits;
    }
    ASSERT_GT(files, 0u) << "the loader wrote no account";
    EXPECT_EQ(inits, 1u);
}
#endif

#if !defined(_WIN32)
// The library ends the process with status 99 at its first message text when it cannot load
// the message-text library; the host says so beforehand. A copy of the library in a folder of
// its own finds no message library beside it.
TEST(HostErrors, MissingMessageLibraryIsAnnounced) {
    ScratchDir dir;
    testsupport::ScopedEnv registry("DOVOZIR_REGISTRY", dir.file("registry.reg"));
    std::string copy = dir.file("libdovozir.so");
    ASSERT_TRUE(testsupport::copyFile(libraryFile("dovozir"), copy));
    auto r = runHost({"--library", copy, "--allow-missing-providers"}, dir.path());
    EXPECT_NE(r.err.find("warning: the message-text library libkovmsg32.so (KOVMSG32.DLL) cannot "
                         "be loaded from " +
                         dir.path()),
              std::string::npos)
        << r.err;
    // Nor are the providers: asked to run without them, each one missed is named, with where
    // it was looked for.
    for (const char* provider : {"the system-information library libkovsys32.so (KOVSYS32.DLL): "
                                 "it is not in ",
                                 "the hardware-access provider libkovrdx.so (KOVRDX.DLL): it is "
                                 "not in "})
        EXPECT_NE(r.err.find(std::string("warning: the library goes without ") + provider +
                             dir.path() + " or the system's library folders ("),
                  std::string::npos)
            << provider << "\n"
            << r.err;
    EXPECT_TRUE(r.exitCode == 0 || r.exitCode == 99) << r.exitCode;

    // Beside the host's own library it is found, and nothing is said.
    auto normal = runHost({"--data-dir", dir.path()}, dir.path());
    EXPECT_EQ(normal.err.find("KOVMSG32"), std::string::npos) << normal.err;
    EXPECT_EQ(normal.err.find("goes without"), std::string::npos) << normal.err;
}
#endif
