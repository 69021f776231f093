// A registry-export file of any content, asked for the bag's key and value (and for a few
// names the input chooses) into buffers of exactly the size given, as the library asks.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "platform/RegFile.h"
#include "tests/fuzz/FuzzScript.h"
#include "tests/fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzsupport::enterScratchFolder("regfile");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzscript::Reader in(data, size);
    const std::uint32_t room = in.byte() * 2u;
    const std::uint8_t choice = in.byte();
    fuzzsupport::writeFile("fuzz.reg", in.here(), in.left());

    const char* keys[] = {"HKEY_LOCAL_MACHINE\\SOFTWARE\\QXR\\PVL\\Parameters",
                          "HKEY_LOCAL_MACHINE\\SOFTWARE", "", "HKEY_LOCAL_MACHINE\\A\\B"};
    const char* values[] = {"DMIPATH", "", nullptr, "dmipath"};
    std::unique_ptr<char[]> buffer(new char[room ? room : 1]);
    std::memset(buffer.get(), 0, room ? room : 1);
    platform::RegistryStatus s =
        platform::readRegFileString("fuzz.reg", keys[choice % 4], values[(choice >> 2) % 4],
                                    room ? buffer.get() : nullptr, room);
    if (s == platform::RegistryStatus::Found && room &&
        std::memchr(buffer.get(), 0, room) == nullptr)
        fuzzsupport::fail("a found value does not end inside the buffer");
    return 0;
}
