// The adapter gatherer through a copy of the built library that finds a scripted
// system-information library beside it, for answers that no machine file can give.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/packets/AdapterReport.h"
#include "tests/support/LoadedLibrary.h"
#include "tests/support/TestEnvironment.h"

using testsupport::joinPath;

TEST(AdapterScripted, AddressWithoutNulStaysWithinItsThirtyTwoBytes) {
    testsupport::ScratchDir scratch;
    // The copies find each other, and not the providers in bin/, through RUNPATH $ORIGIN.
    ASSERT_TRUE(testsupport::copyFile(testsupport::LoadedLibrary::defaultPath(),
                                      scratch.file("libdovozir.so")));
    ASSERT_TRUE(testsupport::copyFile(joinPath(testsupport::binDir(), "libkovmsg32.so"),
                                      scratch.file("libkovmsg32.so")));
    ASSERT_TRUE(testsupport::copyFile(joinPath(ADAPTER_SCRIPTED_DIR, "libkovsys32.so"),
                                      scratch.file("libkovsys32.so")));
    testsupport::writeFile("adapter.dat", "1111 0 Scripted adapter\n1\n#\n");

    testsupport::LoadedLibrary library(scratch.file("libdovozir.so"));
    ASSERT_TRUE(library.ok()) << library.error();
    const auto& v = library.vuzi();
    ASSERT_STREQ(v.Name(0), "AdapterData");
    ASSERT_EQ(v.Update(0, nullptr, 0), 1);
    std::vector<std::uint8_t> packet(v.GetDataBufLen(0, nullptr, 0));
    ASSERT_EQ(v.FillDataBuf(0, packet.data(), nullptr, 0), 1);
    const nlohmann::json j = host::adapterPacketToJson(packet.data(), packet.size());
    ASSERT_TRUE(j["valid"]) << j.dump(2);
    const nlohmann::json& options = j["slots"][0]["options"];
    ASSERT_EQ(options.size(), 1u);
    EXPECT_EQ(options[0]["setting"], std::string(32, 'A'));
}
