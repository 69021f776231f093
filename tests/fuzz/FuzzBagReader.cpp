// The host's bag reader on a file of any content: decoded, dumped as text and as JSON (which
// must be writable), checked from a file as `bag check` does. A file the library accepts
// and the reader calls sound agree; the reader names a problem for every file the library
// refuses.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <vector>

#include "dmibag/BagFile.h"
#include "host/bag/BagPrinter.h"
#include "host/bag/BagReader.h"
#include "tests/fuzz/FuzzSupport.h"
#include "tests/reliability/MemoryFileSystem.h"

namespace {
constexpr const char* kPath = "reader.bag";
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzsupport::enterScratchFolder("bagreader");
    memfs::MemoryFileSystem::instance().install();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<unsigned char> bytes(data, data + size);
    host::BagDocument doc;
    doc.store.path = kPath;
    host::decodeBag(bytes, doc);
    std::ostringstream out;
    host::dumpBag(doc, out);
    try {
        (void)host::bagToJson(doc).dump();
    } catch (const nlohmann::json::exception& e) {
        fuzzsupport::fail(std::string("the bag cannot be written as JSON: ") + e.what());
    }

    // The library's own verdict, on the same bytes (read-only: nothing may change them).
    memfs::MemoryFileSystem& fs = memfs::MemoryFileSystem::instance();
    fs.reset();
    fs.setFile(kPath, bytes);
    bool accepted = false;
    {
        BagFile bag(kPath, 0, kBagSignature, 20, 0xFFFFFFFF, true, true);
        accepted = bag.isOpen();
    }
    if (fs.file(kPath) != bytes) fuzzsupport::fail("a read-only open changed the file");
    if (!accepted && doc.problems.empty())
        fuzzsupport::fail("the library refuses a bag that the reader calls sound");
    return 0;
}
