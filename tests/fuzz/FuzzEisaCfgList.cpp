// The eisacfg.dat writer's input list, of any content. A list the writer accepts must give
// a file from which the library's reader takes every product's description back: the
// writer and the reader agree on every file the tool can make.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "gatherers/eisa/EisaConfigFile.h"
#include "tests/fuzz/FuzzSupport.h"
#include "tools/eisacfg/EisaCfgWriter.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzsupport::enterScratchFolder("eisalist");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<eisacfgtool::ProductEntry> entries;
    std::string error;
    if (!eisacfgtool::parseList(text, "list.txt", entries, error)) {
        if (error.rfind("list.txt:", 0) != 0)
            fuzzsupport::fail("an error without its place: " + error);
        return 0;
    }
    const std::string file = eisacfgtool::buildFile(entries);
    fuzzsupport::writeFile(eisacfg::kFileName, file.data(), file.size());

    std::vector<EisaSlotRecord> slots(std::min<std::size_t>(entries.size(), 15));
    for (std::size_t i = 0; i < slots.size(); ++i) {
        if (entries[i].id.size() != sizeof slots[i].idString - 1)
            fuzzsupport::fail("an accepted identifier is not seven characters: " + entries[i].id);
        std::memcpy(slots[i].idString, entries[i].id.c_str(), sizeof slots[i].idString);
    }
    const std::vector<EisaDescription> d = readDescriptions(slots.data(), slots.size());
    for (std::size_t i = 0; i < slots.size(); ++i) {
        // The first entry with this identifier counts.
        std::size_t first = i;
        for (std::size_t j = 0; j < i; ++j)
            if (entries[j].id == entries[i].id) {
                first = j;
                break;
            }
        const std::string& want = entries[first].description;
        const std::string got = d[i].text;
        if (got != want.substr(0, eisacfg::kMaxDescriptionLength))
            fuzzsupport::fail("the reader takes \"" + got + "\" for " + entries[i].id +
                              ", the list said \"" + want + "\"");
    }
    return 0;
}
