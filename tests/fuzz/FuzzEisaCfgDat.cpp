// eisacfg.dat of any content, read for up to fifteen slots whose identifiers the input
// gives (some of them as the file's own records name them, so that found records are
// unscrambled too). Every description must end inside its field.
//
// Input: slot count, then eight bytes of identifier per slot, then the file.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "gatherers/eisa/EisaConfigFile.h"
#include "tests/fuzz/FuzzScript.h"
#include "tests/fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzsupport::enterScratchFolder("eisacfg");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzscript::Reader in(data, size);
    const std::size_t count = in.byte() % 16;
    std::vector<EisaSlotRecord> slots(count);
    for (EisaSlotRecord& s : slots) {
        in.bytes(s.idString, sizeof s.idString);
        s.idString[sizeof s.idString - 1] = '\0';
    }
    fuzzsupport::writeFile(eisacfg::kFileName, in.here(), in.left());
    // The identifiers the file's first records carry, as a slot would report them.
    if (in.left() >= eisacfg::kFirstRecordOffset + eisacfg::kRecordHeaderSize && count > 0)
        std::memcpy(slots[0].idString,
                    in.here() + eisacfg::kFirstRecordOffset + eisacfg::kProductId,
                    sizeof slots[0].idString - 1);

    const std::vector<EisaDescription> d = readDescriptions(slots.data(), slots.size());
    if (d.size() != count) fuzzsupport::fail("not one description per slot");
    for (const EisaDescription& e : d)
        if (std::memchr(e.text, 0, sizeof e.text) == nullptr)
            fuzzsupport::fail("a description does not end inside its field");
    return 0;
}
