// The calls the host makes, seen from a stand-in library that records them: the passes and
// the give-up rule, the flags words of a DMI-driven request, and what the host reports about
// gatherers and packets the real library does not have.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tests/host/HostProcess.h"
#include "tests/support/TestEnvironment.h"

using hosttest::runHost;
using testsupport::ScopedEnv;
using testsupport::ScratchDir;

namespace {

std::string fakeLibrary() {
#if defined(_WIN32)
    return testsupport::joinPath(testsupport::binDir(), "fakevuzi.dll");
#else
    return testsupport::joinPath(testsupport::binDir(), "libfakevuzi.so");
#endif
}

struct FakeRun {
    hosttest::HostResult result;
    std::vector<std::string> calls;
};

FakeRun runFake(const std::string& setup, std::vector<std::string> args, const ScratchDir& dir) {
    std::string trace = dir.file("calls.txt");
    testsupport::removeFile(trace);
    ScopedEnv fake("FAKE_VUZI", setup);
    ScopedEnv traceEnv("FAKE_VUZI_TRACE", trace);
    // The calls and passes are shown with --verbose.
    args.insert(args.begin(), {"--library", fakeLibrary(), "--data-dir", dir.path(), "--verbose"});
    FakeRun run;
    run.result = runHost(args, dir.path());
    run.calls = testsupport::readLines(trace);
    return run;
}

}  // namespace

TEST(HostCallingOrder, PlainRunRepeatsPassesAndGivesUp) {
    ScratchDir dir;
    // Gatherer 1 starts in the second pass; gatherer 2 never does, so the host gives up
    // after the third pass. Gatherer 0 is updated in the second update pass.
    auto run = runFake("names=G0,G1,G2;initZeros=0,1,-1;updateZeros=1,0", {}, dir);
    const std::vector<std::string> expected = {
        "Init 0 -> 1",
        "Init 1 -> 0",
        "Init 2 -> 0",
        "Init 1 -> 1",
        "Init 2 -> 0",
        "Init 2 -> 0",
        "Update 0 null 0 -> 0",
        "Update 1 null 0 -> 1",
        "Update 0 null 0 -> 1",
        "GetDataBufLen 0 null 0 -> 16",
        "FillDataBuf 0 null 0 -> 1",
        "GetDataBufLen 1 null 0 -> 17",
        "FillDataBuf 1 null 0 -> 1",
    };
    EXPECT_EQ(run.calls, expected);
    EXPECT_EQ(run.result.exitCode, 3) << run.result.err;
    EXPECT_NE(run.result.out.find("not started: [2] G2"), std::string::npos) << run.result.out;
    EXPECT_NE(run.result.out.find("pass 3, VUZI_Init(index): [2] G2 -> 0"), std::string::npos)
        << run.result.out;
}

TEST(HostCallingOrder, DmiDrivenRequestPassesTheAccumulatedFlags) {
    ScratchDir dir;
    // Gatherer 1 answers to group 36 with bit 0x10, gatherer 2 with bit 0x200.
    auto run = runFake("names=AdapterData,PCIInfo,Other;flagBits=1:36:0x10;flagBits=2:36:0x200",
                       {"--group", "36"}, dir);
    const std::vector<std::string> expected = {
        "FlagDMIInits 0 36 0 0x00000000 -> 1",
        "FlagDMIInits 1 36 0 0x00000000 -> 1",
        "FlagDMIInits 2 36 0 0x00000000 -> 1",
        "DMIInit 0 0x00000000 -> 1",
        "DMIInit 1 0x00000000 -> 1",
        "DMIInit 2 0x00000000 -> 1",
        "FlagDMIUpdates 0 36 0 0x00000000 -> 1",
        "FlagDMIUpdates 1 36 0 0x00000010 -> 1",
        "FlagDMIUpdates 2 36 0 0x00000210 -> 1",
        "DMIUpdate 0 0x00000210 -> 1",
        "DMIUpdate 1 0x00000210 -> 1",
        "DMIUpdate 2 0x00000210 -> 1",
        // Group 36 is written by the gatherer named PCIInfo; the buffers collected are those
        // of the gatherers that flagged themselves.
        "FillDMIInfo 1 36 0 0 -> 1",
        "GetDataBufLen 1 null 0 -> 17",
        "FillDataBuf 1 null 0 -> 1",
        "GetDataBufLen 2 null 0 -> 18",
        "FillDataBuf 2 null 0 -> 1",
    };
    EXPECT_EQ(run.calls, expected);
    // The stand-in writes no bag: the host says that the rows of group 36 are not there.
    EXPECT_EQ(run.result.exitCode, 5) << run.result.err;
    EXPECT_NE(run.result.err.find("the DMI rows of group 36 did not reach the bag"),
              std::string::npos)
        << run.result.err;
    EXPECT_NE(run.result.out.find("flags word: 0x00000210"), std::string::npos) << run.result.out;
    EXPECT_NE(run.result.out.find("[2] Other -> 1, flags 0x00000210 (it set 0x00000200)"),
              std::string::npos)
        << run.result.out;
}

TEST(HostCallingOrder, RefusedFlagCallFailsTheDmiStart) {
    ScratchDir dir;
    auto run = runFake("names=A,B;flagInitsZero=1", {"--group", "7"}, dir);
    const std::vector<std::string> expected = {
        "FlagDMIInits 0 7 0 0x00000000 -> 1",
        "FlagDMIInits 1 7 0 0x00000000 -> 0",
    };
    EXPECT_EQ(run.calls, expected);
    EXPECT_EQ(run.result.exitCode, 3);
}

TEST(HostCallingOrder, NoGathererIsRegistered) {
    ScratchDir dir;
    auto run = runFake("names=", {}, dir);
    EXPECT_TRUE(run.calls.empty());
    EXPECT_NE(run.result.out.find("no gatherer is registered"), std::string::npos)
        << run.result.out;
    EXPECT_EQ(run.result.exitCode, 0) << run.result.err;
}

TEST(HostCallingOrder, UnknownPacketsAreDumpedAndFaultsReported) {
    ScratchDir dir;
    std::string saved = dir.file("packets");
    auto run = runFake("names=-,B;overrun=1", {"--save-packets", saved}, dir);
    const std::string& out = run.result.out;
    EXPECT_NE(out.find("[0] (no name)"), std::string::npos) << out;
    // The first line of the dump of gatherer 0's 16-byte packet.
    EXPECT_NE(out.find("00000000  10 00 00 00 00 00 ed fe  49 4a 4b 4c 4d 4e 4f 50  "),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("the gatherer wrote past the 17 bytes that VUZI_GetDataBufLen asked for"),
              std::string::npos)
        << out;

    // A gatherer without a name still has its packet saved, under its index.
    std::string first = testsupport::readFile(testsupport::joinPath(saved, "gatherer0.bin"));
    std::string second = testsupport::readFile(testsupport::joinPath(saved, "B.bin"));
    ASSERT_EQ(first.size(), 16u);
    ASSERT_EQ(second.size(), 17u);
    EXPECT_EQ(first.substr(0, 8), std::string("\x10\0\0\0\0\0\xED\xFE", 8));
    EXPECT_EQ(second.substr(0, 8), std::string("\x11\0\0\0\x01\0\xED\xFE", 8));

    // The same facts in the JSON form: no decoder, so the bytes are given in hexadecimal.
    auto json = runFake("names=-,B;overrun=1", {"--json"}, dir);
    auto doc = nlohmann::json::parse(json.result.out);
    ASSERT_EQ(doc["packets"].size(), 2u);
    EXPECT_TRUE(doc["gatherers"][0]["name"].is_null());
    EXPECT_TRUE(doc["packets"][0]["decoded"].is_null());
    EXPECT_EQ(doc["packets"][0]["hex"].get<std::string>().substr(0, 23), "10 00 00 00 00 00 ed fe");
    EXPECT_EQ(doc["packets"][1]["problems"].size(), 1u);
}
