// Input without bound through the door a user opens: a machine file that never ends
// (/dev/zero) or is far too large. The host finishes, at once, without being ended by a
// signal, and the refusal is on standard error.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "tests/host/HostProcess.h"
#include "tests/support/TestEnvironment.h"

namespace {

TEST(HostBoundedInput, AnEndlessOrHugeMachineFileIsRefusedWithoutAnAbort) {
    testsupport::ScratchDir dir;
#if !defined(_WIN32)
    testsupport::ScopedEnv registry{"DOVOZIR_REGISTRY", dir.file("registry.reg")};
#endif
    const std::string huge = dir.file("huge.json");
    testsupport::writeFile(huge, "{}");
    std::filesystem::resize_file(huge, 100u * 1000u * 1000u);
    std::vector<std::string> machines = {huge};
#if !defined(_WIN32)
    machines.push_back("/dev/zero");
#endif
    for (const std::string& m : machines) {
        SCOPED_TRACE(m);
        const auto begin = std::chrono::steady_clock::now();
        hosttest::HostResult r =
            hosttest::runHost({"--machine", m, "--data-dir", dir.path()}, dir.path());
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now() - begin)
                            .count();
        // -1: ended by a signal (an abort, say); 99: the message library was lost.
        EXPECT_NE(r.exitCode, -1) << r.err;
        EXPECT_NE(r.exitCode, 99) << r.err;
        // Refused before the library loads: a non-zero status and the file named.
        EXPECT_EQ(r.exitCode, 1) << r.err;
        EXPECT_NE(r.err.find("machine file " + m), std::string::npos) << r.err;
        if (m == huge) {
            EXPECT_NE(r.err.find("16 MiB"), std::string::npos) << r.err;
        }
        std::printf("%s: the host finished with status %d in %lld ms\n", m.c_str(), r.exitCode,
                    static_cast<long long>(ms));
        EXPECT_LT(ms, 20000);
    }
}

}  // namespace
