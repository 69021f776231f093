// The .reg reader of platform/RegFile.cpp (compiled on both platforms).
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "platform/RegFile.h"
#include "tests/support/TestEnvironment.h"

using platform::RegistryStatus;

namespace {

constexpr const char* kKey = "HKEY_LOCAL_MACHINE\\SOFTWARE\\QXR\\PVL\\Parameters";

struct Result {
    RegistryStatus status;
    std::string value;
};

Result lookup(const std::string& fileText, const char* valueName = "DMIPATH",
              std::uint32_t size = 256, const char* key = kKey) {
    testsupport::ScratchDir dir(false);
    const std::string path = dir.file("registry.reg");
    testsupport::writeFile(path, fileText);
    std::string buffer(size + 1, '\0');
    RegistryStatus s =
        platform::readRegFileString(path.c_str(), key, valueName, buffer.data(), size);
    return {s, s == RegistryStatus::Found ? std::string(buffer.c_str()) : ""};
}

const std::string kHeader = "Windows Registry Editor Version 5.00\r\n\r\n";
const std::string kSection = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\QXR\\PVL\\Parameters]\r\n";

}  // namespace

TEST(RegFile, FindsAnEscapedString) {
    Result r = lookup(kHeader + kSection + "\"DMIPATH\"=\"C:\\\\DMI \\\"x\\\"\"\r\n");
    EXPECT_EQ(r.status, RegistryStatus::Found);
    EXPECT_EQ(r.value, "C:\\DMI \"x\"");
}

TEST(RegFile, NamesCompareWithoutCaseAndLineEndsMayBeLF) {
    Result r = lookup(
        "REGEDIT4\n\n[hkey_local_machine\\software\\qxr\\pvl\\PARAMETERS]\n"
        "\"dmipath\"=\"/var/lib/dmi\"\n");
    EXPECT_EQ(r.status, RegistryStatus::Found);
    EXPECT_EQ(r.value, "/var/lib/dmi");
}

TEST(RegFile, KeyPresentValueMissing) {
    EXPECT_EQ(lookup(kHeader + kSection + "\"Other\"=\"x\"\r\n").status,
              RegistryStatus::ValueMissing);
    EXPECT_EQ(lookup(kHeader + kSection).status, RegistryStatus::ValueMissing);
    // Values of other types are not strings.
    EXPECT_EQ(lookup(kHeader + kSection + "\"DMIPATH\"=dword:00000001\r\n").status,
              RegistryStatus::ValueMissing);
    EXPECT_EQ(lookup(kHeader + kSection + "\"DMIPATH\"=hex:41,42,\\\r\n  43,00\r\n").status,
              RegistryStatus::ValueMissing);
    EXPECT_EQ(lookup(kHeader + kSection + "\"DMIPATH\"=hex(2):41,00\r\n").status,
              RegistryStatus::ValueMissing);
    // A subkey makes its parent exist.
    EXPECT_EQ(lookup(kHeader + "[HKEY_LOCAL_MACHINE\\SOFTWARE\\QXR\\PVL\\Parameters\\Sub]\r\n"
                               "\"DMIPATH\"=\"x\"\r\n")
                  .status,
              RegistryStatus::ValueMissing);
}

TEST(RegFile, KeyMissing) {
    EXPECT_EQ(lookup(kHeader + "[HKEY_LOCAL_MACHINE\\SOFTWARE\\QXR\\PVL]\r\n\"DMIPATH\"=\"x\"\r\n")
                  .status,
              RegistryStatus::KeyMissing);
    EXPECT_EQ(lookup(kHeader + "[HKEY_LOCAL_MACHINE\\SOFTWARE\\QXR\\PVL\\Parameters2]\r\n").status,
              RegistryStatus::KeyMissing);
    EXPECT_EQ(lookup("").status, RegistryStatus::KeyMissing);
    EXPECT_EQ(lookup("not a registry file\r\n" + kSection + "\"DMIPATH\"=\"x\"\r\n").status,
              RegistryStatus::KeyMissing)
        << "no header";
    std::string buffer(16, '\0');
    EXPECT_EQ(platform::readRegFileString("/nonexistent/dir/registry.reg", kKey, "DMIPATH",
                                          buffer.data(), 16),
              RegistryStatus::KeyMissing);
    EXPECT_EQ(platform::readRegFileString(nullptr, kKey, "DMIPATH", buffer.data(), 16),
              RegistryStatus::KeyMissing);
}

TEST(RegFile, LaterLinesOverrideEarlierOnes) {
    EXPECT_EQ(
        lookup(kHeader + kSection + "\"DMIPATH\"=\"a\"\r\n" + kSection + "\"DMIPATH\"=\"b\"\r\n")
            .value,
        "b");
    EXPECT_EQ(lookup(kHeader + kSection + "\"DMIPATH\"=\"a\"\r\n\"DMIPATH\"=-\r\n").status,
              RegistryStatus::ValueMissing);
    EXPECT_EQ(lookup(kHeader + kSection +
                     "\"DMIPATH\"=\"a\"\r\n"
                     "[-HKEY_LOCAL_MACHINE\\SOFTWARE\\QXR]\r\n")
                  .status,
              RegistryStatus::KeyMissing);
    EXPECT_EQ(lookup(kHeader + kSection +
                     "\"DMIPATH\"=\"a\"\r\n"
                     "[-HKEY_LOCAL_MACHINE\\SOFTWARE\\QXR]\r\n" +
                     kSection)
                  .status,
              RegistryStatus::ValueMissing);
}

TEST(RegFile, CommentsBlanksAndOtherSectionsAreSkipped) {
    Result r = lookup(kHeader +
                      "; a comment\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Other]\r\n"
                      "\"DMIPATH\"=\"wrong\"\r\n" +
                      kSection + "  ; indented comment\r\n@=\"default\"\r\n\"DMIPATH\"=\"\"\r\n");
    EXPECT_EQ(r.status, RegistryStatus::Found);
    EXPECT_EQ(r.value, "");
    Result d = lookup(kHeader + kSection + "@=\"default\"\r\n", nullptr);
    EXPECT_EQ(d.status, RegistryStatus::Found);
    EXPECT_EQ(d.value, "default");
}

// A value is taken whole or not at all: one that does not fit, or that a NUL would cut
// short, is unusable, neither missing nor shortened.
TEST(RegFile, AValueThatDoesNotFitOrHoldsANulIsUnusable) {
    std::string v(20, 'v');
    Result fits = lookup(kHeader + kSection + "\"DMIPATH\"=\"" + v + "\"\r\n", "DMIPATH", 21);
    EXPECT_EQ(fits.status, RegistryStatus::Found);
    EXPECT_EQ(fits.value, v);
    EXPECT_EQ(lookup(kHeader + kSection + "\"DMIPATH\"=\"" + v + "\"\r\n", "DMIPATH", 20).status,
              RegistryStatus::Unusable);
    const std::string nul =
        kHeader + kSection + "\"DMIPATH\"=\"/var" + std::string(1, '\0') + "/lib\"\r\n";
    EXPECT_EQ(lookup(nul).status, RegistryStatus::Unusable);

    // The whole text, for the host to say what is wrong with it.
    testsupport::ScratchDir dir(false);
    testsupport::writeFile(dir.file("registry.reg"), nul);
    std::string whole;
    EXPECT_EQ(platform::readRegFileText(dir.file("registry.reg").c_str(), kKey, "DMIPATH", whole),
              RegistryStatus::Found);
    EXPECT_EQ(whole, std::string("/var\0/lib", 9));
}

TEST(RegFile, ByteOrderMarks) {
    Result r = lookup("\xEF\xBB\xBF" + kHeader + kSection + "\"DMIPATH\"=\"utf8\"\r\n");
    EXPECT_EQ(r.value, "utf8");
    std::string ascii = kHeader + kSection + "\"DMIPATH\"=\"wide\"\r\n";
    std::string wide = "\xFF\xFE";
    for (char c : ascii) {
        wide.push_back(c);
        wide.push_back('\0');
    }
    Result w = lookup(wide);
    EXPECT_EQ(w.status, RegistryStatus::Found);
    EXPECT_EQ(w.value, "wide");
}

TEST(RegFile, MalformedLinesAreSkipped) {
    Result r = lookup(kHeader + kSection +
                      "\"DMIPATH\"=\"unterminated\r\n"
                      "\"DMIPATH\r\n"
                      "\"DMIPATH\"\r\n"
                      "\"DMIPATH\"=\r\n"
                      "garbage\r\n"
                      "\"DMIPATH\"=\"good\"\r\n"
                      "\"DMIPATH\"=nothing\r\n"
                      "[unterminated section\r\n"
                      "\"DMIPATH\"=\"outside any key\"\r\n");
    EXPECT_EQ(r.status, RegistryStatus::Found);
    EXPECT_EQ(r.value, "good");
}

TEST(RegFile, ATooLargeFileIsNoRegistry) {
    std::string big = kHeader + kSection + "\"DMIPATH\"=\"x\"\r\n" + std::string(1 << 20, ';');
    EXPECT_EQ(lookup(big).status, RegistryStatus::KeyMissing);
}

TEST(RegFile, RandomAndMutatedFilesNeverCrash) {
    const std::string good = kHeader + kSection +
                             "\"DMIPATH\"=\"C:\\\\DMI\"\r\n\"B\"=hex:01,\\\r\n 02\r\n"
                             "[-HKEY_LOCAL_MACHINE\\X]\r\n@=\"d\"\r\n";
    const std::string alphabet = "[]\"\\=@-;:\r\n ABCDEFabcdefhx01";
    std::mt19937 rng(7);
    testsupport::ScratchDir dir(false);
    const std::string path = dir.file("fuzz.reg");
    for (int round = 0; round < 1000; ++round) {
        std::string s = good;
        const int edits = 1 + static_cast<int>(rng() % 8);
        for (int e = 0; e < edits; ++e) {
            std::size_t at = s.empty() ? 0 : rng() % s.size();
            switch (rng() % 4) {
                case 0:
                    if (!s.empty()) s[at] = static_cast<char>(rng());
                    break;
                case 1:
                    s.insert(at, 1, alphabet[rng() % alphabet.size()]);
                    break;
                case 2:
                    if (!s.empty()) s.erase(at, 1 + rng() % 4);
                    break;
                default:
                    s = s.substr(0, at);
                    break;
            }
        }
        if (round % 50 == 0) {
            s.clear();
            for (int i = 0; i < 200; ++i) s.push_back(static_cast<char>(rng()));
            if (round % 100 == 0) s = "\xFF\xFE" + s;
        }
        testsupport::writeFile(path, s);
        char buffer[8] = {};
        RegistryStatus st = platform::readRegFileString(path.c_str(), kKey, "DMIPATH", buffer, 7);
        if (st == RegistryStatus::Found) {
            EXPECT_LT(std::string(buffer).size(), 7u);
        }
    }
}
