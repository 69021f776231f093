/*
 * Turns a raw bag image into values the fault tests can compare. recordsOf decodes the bytes
 * directly, libraryOpens passes them through the shared in-memory file system, and hostCheck
 * through a file on disk, which it overwrites and leaves behind.
 */
#include "tests/reliability/BagImage.h"

#include <fstream>
#include <set>
#include <utility>

#include "base/ByteOrder.h"
#include "dmibag/BagFile.h"
#include "host/bag/BagReader.h"

namespace reliability {

Records recordsOf(const memfs::Bytes& image) {
    host::BagDocument doc;
    host::decodeBag(image, doc);
    Records out;
    // Without the inFile test, a damaged entry's offset and length could form iterators beyond the
    // image.
    for (const host::BagEntry& e : doc.store.entries)
        if (e.state == host::BagEntryState::Record && e.inFile)
            out[e.key] =
                memfs::Bytes(image.begin() + e.offset, image.begin() + e.offset + e.length);
    // Overwrites the raw index bytes copied above; the set also drops duplicate pairs. An index
    // the library does not use keeps its raw bytes.
    for (const host::DmiGroup& g : doc.groups) {
        if (!g.index.present || !g.index.usedByLibrary) continue;
        std::set<std::pair<std::uint16_t, std::uint16_t>> pairs;
        for (const host::DmiIndexNode& n : g.index.nodes) pairs.insert({n.tag, n.row});
        memfs::Bytes mapped;
        for (const auto& [tag, row] : pairs) {
            mapped.resize(mapped.size() + 4);
            le::put16(mapped.data(), mapped.size() - 4, tag);
            le::put16(mapped.data(), mapped.size() - 2, row);
        }
        // Group 35 gives key 0x0023FFFF, and three distinct pairs give 12 bytes.
        out[(static_cast<std::uint32_t>(g.id) << 16) | 0xFFFFu] = mapped;
    }
    return out;
}

bool libraryOpens(const memfs::Bytes& image, memfs::Bytes* after) {
    static const char kPath[] = "verdict/KOVRDMI.BAG";
    memfs::MemoryFileSystem& fs = memfs::MemoryFileSystem::instance();
    fs.setFile(kPath, image);
    bool opens = false;
    {
        // The scope destroys the BagFile before the image is read back into `after`.
        BagFile bag(kPath, 0, kBagSignature, 20, 0xFFFFFFFF, false, true);
        opens = bag.isOpen();
    }
    if (after) *after = fs.file(kPath);
    return opens;
}

Check hostCheck(const memfs::Bytes& image, const std::string& path) {
    {
        // The stream must close here, so that its buffered bytes are in the file before readBag
        // opens it.
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(image.data()),
                  static_cast<std::streamsize>(image.size()));
    }
    Check c;
    std::vector<std::string> problems;
    host::BagDocument doc;
    std::string error;
    c.readable = host::readBag(path, doc, error);
    if (!c.readable) {
        // An unreadable bag counts as a store problem, so callers testing only `store` still
        // notice it.
        c.store.push_back(error);
        return c;
    }
    host::checkBag(path, problems);
    // The DMI layer's problems name a row record or a row index; all others are the store's.
    for (const std::string& p : problems) {
        // rfind with position 0 matches only at the start, making this a prefix test.
        const bool row = p.rfind("the row record ", 0) == 0 ||
                         p.rfind("the row index of group ", 0) == 0 ||
                         p.rfind("row index of group ", 0) == 0;
        (row ? c.rows : c.store).push_back(p);
    }
    return c;
}

}  // namespace reliability
