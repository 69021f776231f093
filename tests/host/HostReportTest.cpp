// The text report as a person reads it, through the host as a child process: the slots first
// with each card named as lspci names it, every PCI function as `lspci -nn` prints it, the
// other buses, where the rows went; the library's machinery only with --verbose; texts from
// the machine on one line each; --no-bag looking without writing.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "host/text/ReportText.h"
#include "tests/host/HostProcess.h"
#include "tests/support/SlotEvidenceMachine.h"
#include "tests/support/TestEnvironment.h"

#if !defined(_WIN32)
#include <unistd.h>
#endif

using testsupport::joinPath;
using testsupport::ScopedEnv;
using testsupport::ScratchDir;
namespace fs = std::filesystem;

namespace {

std::string example(const std::string& name) {
    return testsupport::exampleMachinePath(name);
}

// A naming database of a few entries, so that the names do not depend on the system's.
constexpr const char* kPciIds =
    "10de  NVIDIA Corporation\n"
    "\t1eb1  TU104GL [Quadro RTX 4000]\n"
    "14e4  Broadcom Inc. and subsidiaries\n"
    "\t165f  NetXtreme BCM5720 Gigabit Ethernet PCIe\n"
    "C 02  Network controller\n"
    "\t00  Ethernet controller\n"
    "C 03  Display controller\n"
    "\t00  VGA compatible controller\n";

hosttest::HostResult run(const ScratchDir& dir, std::vector<std::string> args) {
    args.insert(args.begin(), {"--data-dir", dir.path()});
    return hosttest::runHost(args, dir.path());
}

}  // namespace

TEST(HostReport, ReadsInOrderWithTheMachineryOnlyWhenVerbose) {
#if defined(_WIN32)
    GTEST_SKIP() << "no hardware-access driver in the Windows build: PCI finds nothing";
#endif
    ScratchDir dir;
    ScopedEnv registry{"DOVOZIR_REGISTRY", dir.file("registry.reg")};
    testsupport::writeFile(dir.file("pci.ids"), kPciIds);
    const std::vector<std::string> machine = {"--machine", example("pcie-workstation.json"),
                                              "--pci-ids", dir.file("pci.ids")};
    const auto plain = run(dir, machine);
    ASSERT_EQ(plain.exitCode, 0) << plain.err << plain.out;
    const std::string& r = plain.out;

    std::size_t at = 0;
    for (const char* section : {"\nSlots (", "\nPCI functions (24, ", "\nOther buses:\n",
                                "\nWhere the rows went:\n", "\nResult: done\n"}) {
        const auto found = r.find(section, at);
        ASSERT_NE(found, std::string::npos) << "missing or out of order: " << section << '\n' << r;
        at = found;
    }
    // The card in slot 1 as lspci -nn names it, the library's text beside; a name the
    // database lacks is left out as lspci leaves it out.
    EXPECT_NE(r.find("  slot 1: PCI, x16, occupied\n      01:00.0 VGA compatible controller "
                     "[0300]: NVIDIA Corporation TU104GL [Quadro RTX 4000] [10de:1eb1]  "
                     "(library: NVIDIA Corporation VGA compatible controller)\n"),
              std::string::npos)
        << r;
    EXPECT_NE(r.find("\n  3b:00.0 Ethernet controller [0200]: Broadcom Inc. and subsidiaries "
                     "NetXtreme BCM5720 Gigabit Ethernet PCIe [14e4:165f]  [beyond the library's "
                     "data: bus 3b is beyond bus 04]\n"),
              std::string::npos)
        << r;
    EXPECT_NE(r.find("\n  00:00.0 Class [0600]: Device [8086:3e0f]\n"), std::string::npos) << r;
    // The calls that answer 0 for want of a bus are said to be no error.
    EXPECT_NE(r.find("  option-select: none (the library found no option-select bus"),
              std::string::npos)
        << r;
    EXPECT_NE(r.find("  EISA: none (the library found no EISA bus"), std::string::npos) << r;
    for (const char* machinery :
         {"VUZI_", "Gatherers:", "pass 1", "Data buffers", "PCIInfo packet:"})
        EXPECT_EQ(r.find(machinery), std::string::npos) << machinery << '\n' << r;
    for (const char* wording : {"32 bit", "KOVRDX", "\\\\.\\"})
        EXPECT_EQ(r.find(wording), std::string::npos) << wording << '\n' << r;

    auto verboseArgs = machine;
    verboseArgs.push_back("--verbose");
    const auto verbose = run(dir, verboseArgs);
    ASSERT_EQ(verbose.exitCode, 0) << verbose.err;
    const std::string& v = verbose.out;
    EXPECT_NE(v.find("VUZI_FillDMIInfo(0, 35, 0, 0) group 35 (option-select adapters) on [0] "
                     "AdapterData -> 0 (no option-select bus: one placeholder row written; not "
                     "an error)\n"),
              std::string::npos)
        << v;
    EXPECT_NE(v.find("== [1] PCIInfo: packet ID 0x10203059"), std::string::npos) << v;
    // The PCI packet's block of an absent bus is not a bus 0 without functions.
    EXPECT_EQ(v.find("bus 0: 0 functions"), std::string::npos) << v;
    // The verbose report is the plain one with the machinery added: shorter without it.
    EXPECT_LT(r.size(), v.size());
}

TEST(HostReport, TextsFromTheMachineStayOnTheirLine) {
#if defined(_WIN32)
    GTEST_SKIP() << "no hardware-access driver in the Windows build: PCI finds nothing";
#endif
    ScratchDir dir;
    ScopedEnv registry{"DOVOZIR_REGISTRY", dir.file("registry.reg")};
    const std::string designation = "  CARD\nSPLIT\x1b[31m\x7f  ";
    testsupport::SmbiosTableBuilder t;
    t.slot({designation, 0xB6, 0x0D, 4, 1, 0, 0, testsupport::devfn(0x01, 0)});
    t.end();
    nlohmann::json machine = {
        {"systemInformation", {{"smbiosTable", testsupport::hexString(t.bytes())}}},
        {"hardwareAccess", testsupport::slotEvidenceHardware()}};
    testsupport::writeFile(dir.file("m.json"), machine.dump());
    // An adapter.dat that begins with a terminal's escape sequence, quoted in the warning.
    testsupport::writeFile(dir.file("adapter.dat"), std::string("\x1b[2J\x7f 1\n"));
    const auto r = run(dir, {"--machine", dir.file("m.json")});
    ASSERT_EQ(r.exitCode, 0) << r.err << r.out;
    EXPECT_NE(r.out.find("      firmware: \"CARD\\x0aSPLIT\\x1b[31m\\x7f\" "), std::string::npos)
        << r.out;
    EXPECT_NE(r.err.find("(it begins \"\\x1b[2J\\x7f\")"), std::string::npos) << r.err;
    for (const std::string& output : {r.out, r.err}) {
        EXPECT_EQ(output.find("\nSPLIT"), std::string::npos) << output;
        EXPECT_EQ(output.find('\x1b'), std::string::npos) << output;
        EXPECT_EQ(output.find('\x7f'), std::string::npos) << output;
    }
    // The document keeps the firmware's bytes as they are.
    const auto j = run(dir, {"--machine", dir.file("m.json"), "--json"});
    ASSERT_EQ(j.exitCode, 0) << j.err;
    const auto doc = nlohmann::json::parse(j.out);
    EXPECT_EQ(doc["firmwareSlots"]["slots"][0]["designation"], designation) << doc["firmwareSlots"];
}

// The text made fit for a line, byte by byte: blanks at the ends dropped, every control byte
// and DEL written as \xNN wherever it stands, and appended after what a line holds already.
TEST(HostReport, ReadableTextEscapesEveryControlByte) {
    const struct {
        std::string text, readable;
    } cases[] = {
        {"", ""},
        {" \t ", ""},
        {"  Intel Corporation\t", "Intel Corporation"},
        {std::string("A\0B", 3), "A\\x00B"},
        {"\x1b[2J\x7f", "\\x1b[2J\\x7f"},
        {"\nlead", "\\x0alead"},
        {"trail\r", "trail\\x0d"},
        {"in\tside", "in\\x09side"},
        {"caf\xc3\xa9 \x80", "caf\xc3\xa9 \x80"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(host::readableText(c.text), c.readable) << c.text;
        std::string line = "00:00.0 ";
        host::appendReadableText(line, c.text);
        EXPECT_EQ(line, "00:00.0 " + c.readable) << c.text;
    }
}

TEST(HostReport, NoBagLooksWithoutWriting) {
#if defined(_WIN32)
    const ScratchDir dir;
    const auto r = run(dir, {"--no-bag"});
    EXPECT_EQ(r.exitCode, 2) << r.out << r.err;
    EXPECT_NE(r.err.find("dovozir-host: --no-bag is not available on Windows"), std::string::npos)
        << r.err;
#else
    ScratchDir dir;
    // The service's bag, where the registry file places it, filled by a run before.
    const std::string service = dir.file("service");
    const std::string temp = dir.file("tmp");
    fs::create_directories(service);
    fs::create_directories(temp);
    testsupport::writeFile(dir.file("registry.reg"),
                           "Windows Registry Editor Version 5.00\r\n\r\n"
                           "[HKEY_LOCAL_MACHINE\\SOFTWARE\\QXR\\PVL\\Parameters]\r\n"
                           "\"DMIPATH\"=\"" +
                               service + "\"\r\n");
    ScopedEnv registry{"DOVOZIR_REGISTRY", dir.file("registry.reg")};
    ScopedEnv tmp{"TMPDIR", temp};
    ASSERT_EQ(run(dir, {"--machine", example("pci-workstation.json")}).exitCode, 0);
    const std::string bag = joinPath(service, "KOVRDMI.BAG");
    const std::string before = testsupport::readFile(bag);
    ASSERT_FALSE(before.empty());

    // Another machine, so that a fill into the service's bag would change it.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--no-bag", "--machine", example("pcie-workstation.json")},
          std::vector<std::string>{"--no-bag", "--group", "19", "--machine",
                                   example("eisa-server.json")}}) {
        SCOPED_TRACE(args.back());
        const auto r = run(dir, args);
        ASSERT_EQ(r.exitCode, 0) << r.err << r.out;
        EXPECT_NE(r.out.find("\nWhere the rows went:\n  nowhere that lasts (--no-bag)"),
                  std::string::npos)
            << r.out;
        EXPECT_NE(r.out.find(", as this run wrote them\n"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find(bag), std::string::npos) << r.out;
        EXPECT_EQ(testsupport::readFile(bag), before);
        EXPECT_FALSE(testsupport::fileExists(dir.file("KOVRDMI.BAG")));
        EXPECT_TRUE(fs::is_empty(temp)) << "the private folder is left in " << temp;
    }
    // Nothing but the service's folder and the files the test wrote.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir.path()))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"registry.reg", "service", "tmp"}));
#endif
}

namespace {

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::size_t at = 0;
    while (at < text.size()) {
        const auto end = text.find('\n', at);
        out.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return out;
}

}  // namespace

// Each refusal is one line on standard error that names the file and says what is wrong in
// the words a person expects, and the run does not say done.
TEST(HostReport, WhatIsWrongIsOneLineInPlainWords) {
    ScratchDir dir;
    ScopedEnv registry{"DOVOZIR_REGISTRY", dir.file("registry.reg")};
    testsupport::writeFile(dir.file("passwd"),
                           "root:x:0:0:root:/root:/bin/bash\n"
                           "daemon:x:1:1:daemon:/usr/sbin:/usr/sbin/nologin\n");
    testsupport::writeFile(dir.file("empty.txt"), "");
    const std::string machine = example("pci-workstation.json");
    struct Case {
        const char* what;
        std::vector<std::string> args;
        int exit;
        std::string line;  // the one line of standard error holds this
    } cases[] = {
        {"a file that is not a naming database",
         {"--machine", machine, "--pci-ids", dir.file("passwd")},
         1,
         "PCI database (--pci-ids) " + dir.file("passwd") + " is not a PCI naming database"},
        {"an empty dump",
         {"--pci-dump", dir.file("empty.txt")},
         1,
         "PCI dump " + dir.file("empty.txt") + ": the file is empty: it holds no PCI function"},
        {"a library that is not there",
         {"--library", dir.file("nonexistent.so")},
         1,
         "dovozir-host: cannot load the library " + dir.file("nonexistent.so")},
        {"bag dump of a missing file",
         {"bag", "dump", dir.file("missing.bag")},
         1,
         "dovozir-host: the bag file " + dir.file("missing.bag") + " does not exist"},
        {"bag check of a missing file",
         {"bag", "check", dir.file("missing.bag")},
         1,
         "dovozir-host: the bag file " + dir.file("missing.bag") + " does not exist"},
        {"bag repair of a missing file",
         {"bag", "repair", dir.file("missing.bag")},
         1,
         "dovozir-host: the bag file " + dir.file("missing.bag") + " does not exist"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto r =
            c.args[0] == "bag" ? hosttest::runHost(c.args, dir.path()) : run(dir, c.args);
        EXPECT_EQ(r.exitCode, c.exit) << r.err;
        const auto said = lines(r.err);
        ASSERT_EQ(said.size(), 1u) << r.err;
        EXPECT_NE(said[0].find(c.line), std::string::npos) << said[0];
        EXPECT_EQ(said[0].find("line 0"), std::string::npos) << said[0];
        EXPECT_EQ(r.out.find("Result: done"), std::string::npos) << r.out;
    }
}

TEST(HostReport, OversizedDescriptionFileIsCalledTooLarge) {
    ScratchDir dir;
    ScopedEnv registry{"DOVOZIR_REGISTRY", dir.file("registry.reg")};
    // One byte over the library's limit, beginning as a sound file would.
    std::string text = "8EFE 32-bit SCSI Host Adapter\n";
    text.resize((1u << 20) + 1, ' ');
    testsupport::writeFile(dir.file("adapter.dat"), text);
    const auto r = run(dir, {"--machine", example("option-select-machine.json")});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const std::string said = "the description file " + dir.file("adapter.dat") +
                             " is too large: 1048577 bytes, over the library's limit of 1048576 "
                             "bytes (1 MiB)";
    EXPECT_NE(r.err.find(said), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("Description file: "), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("cannot be parsed"), std::string::npos) << r.out;
}

#if !defined(_WIN32)
TEST(HostReport, AFolderThatTakesNoPacketIsOneLine) {
    ScratchDir dir;
    ScopedEnv registry{"DOVOZIR_REGISTRY", dir.file("registry.reg")};
    // A folder no file can be made in: read-only, or for root (whom modes do not stop) a
    // folder of the process file system.
    std::string folder = dir.file("read-only");
    fs::create_directories(folder);
    fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
    if (::geteuid() == 0) folder = "/proc/self";
    const auto r =
        run(dir, {"--machine", example("pcie-workstation.json"), "--save-packets", folder});
    fs::permissions(dir.file("read-only"), fs::perms::owner_all);
    EXPECT_EQ(r.exitCode, 1) << r.err;
    const auto said = lines(r.err);
    ASSERT_EQ(said.size(), 1u) << r.err;
    EXPECT_EQ(said[0].rfind("dovozir-host: --save-packets: cannot write into " + folder, 0), 0u)
        << said[0];
}
#endif
