// The bag file record store on a file of any bytes, then a sequence of operations decoded
// from the input. The input is: a 16-bit length L, L bytes of operations, and the rest, the
// file. A model of the records follows every operation whose outcome is certain, so that a
// Read or Exists that disagrees with what was written shows; a store that opened the file
// must leave it so that it opens again with every record the model holds.
//
// Operation bytes: the low three bits choose Exists, Read, Write, Delete, Compact, a
// Close and Open pair, or a new object on the same file; a key byte and, for Read and
// Write, a length byte follow.
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "contracts/BagFileFormat.h"
#include "dmibag/BagFile.h"
#include "host/bag/BagReader.h"
#include "tests/fuzz/FuzzScript.h"
#include "tests/fuzz/FuzzSupport.h"
#include "tests/reliability/MemoryFileSystem.h"

namespace {

constexpr const char* kPath = "fuzz.bag";
constexpr std::uint32_t kSignature = kBagSignature;

// Keys worth meeting: small ones, DMI row and index keys, the "no key" value and its
// neighbours, and whatever the input spells out.
std::uint32_t keyFrom(std::uint8_t k, fuzzscript::Reader& in) {
    static const std::uint32_t kKeys[] = {0,          1,          2,          0x00230001,
                                          0x00230002, 0x0023FFFF, 0x00240000, 0xFFFFFFFE,
                                          0xFFFFFFFF, 0x80000000};
    if (k < 200) return 0x00130000u | (k % 24);
    if (k < 250) return kKeys[k % (sizeof kKeys / sizeof kKeys[0])];
    return static_cast<std::uint32_t>(in.u16()) | (static_cast<std::uint32_t>(in.u16()) << 16);
}

std::map<std::uint32_t, memfs::Bytes> recordsOf(const memfs::Bytes& file) {
    host::BagDocument doc;
    host::decodeBag(file, doc);
    std::map<std::uint32_t, memfs::Bytes> out;
    for (const host::BagEntry& e : doc.store.entries)
        if (e.state == host::BagEntryState::Record && e.inFile)
            out[e.key] = memfs::Bytes(file.begin() + e.offset, file.begin() + e.offset + e.length);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    memfs::MemoryFileSystem::instance().install();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4) return 0;
    memfs::MemoryFileSystem& fs = memfs::MemoryFileSystem::instance();
    fs.reset();
    const std::size_t opsLength = std::min<std::size_t>(data[0] | (data[1] << 8), size - 4);
    const std::uint8_t settings = data[2];
    const std::uint8_t newEntries = data[3];
    fuzzscript::Reader ops(data + 4, opsLength);
    const bool fileGiven = (settings & 1) != 0;
    if (fileGiven) fs.setFile(kPath, memfs::Bytes(data + 4 + opsLength, data + size));
    const bool readOnly = (settings & 2) != 0;
    const std::uint32_t sizeLimit = (settings & 4) ? 600u + 40u * (settings >> 4) : 0xFFFFFFFFu;
    const std::uint32_t entriesForNew = newEntries % 8 == 7 ? 0 : 1 + newEntries % 24;

    auto make = [&] {
        return std::make_unique<BagFile>(kPath, 0, kSignature, entriesForNew, sizeLimit, readOnly,
                                         true);
    };
    std::unique_ptr<BagFile> bag = make();
    const bool sound = bag->isOpen();
    // The model: what the file holds for sure. Keys whose fate a failed call left open are
    // not checked until they are written again.
    std::map<std::uint32_t, memfs::Bytes> model;
    std::set<std::uint32_t> unknown;
    if (sound) model = recordsOf(fs.file(kPath));

    int steps = 0;
    while (!ops.done() && ++steps <= 64) {
        const std::uint8_t op = ops.byte();
        const std::uint32_t key = keyFrom(ops.byte(), ops);
        const bool certain = sound && !unknown.count(key);
        switch (op & 7) {
            case 0: {
                const bool e = bag->Exists(key);
                if (certain && bag->isOpen() && e != (model.count(key) != 0))
                    fuzzsupport::fail("Exists disagrees with what was written");
                break;
            }
            case 1: {
                std::uint32_t capacity = ops.byte() * 3u;
                std::unique_ptr<unsigned char[]> buffer(new unsigned char[capacity]);
                std::uint32_t length = capacity;
                const bool ok = bag->Read(key, (op & 8) ? nullptr : buffer.get(), length);
                if (certain && bag->isOpen()) {
                    auto it = model.find(key);
                    if (ok != (it != model.end()))
                        fuzzsupport::fail("Read finds what was not written, or misses a record");
                    if (ok && length != it->second.size())
                        fuzzsupport::fail("Read reports another length than was written");
                    if (ok && !(op & 8) &&
                        !std::equal(buffer.get(), buffer.get() + std::min(capacity, length),
                                    it->second.begin()))
                        fuzzsupport::fail("Read yields other bytes than were written");
                }
                break;
            }
            case 2: {
                const std::uint32_t length = ops.byte() * ((op & 8) ? 17u : 1u);
                memfs::Bytes bytes(length, static_cast<unsigned char>(op ^ length));
                if (bag->Write(key, bytes.data(), length)) {
                    if (readOnly) fuzzsupport::fail("a read-only store wrote a record");
                    model[key] = bytes;
                    unknown.erase(key);
                } else if (!readOnly) {
                    // The old record may or may not be gone.
                    model.erase(key);
                    unknown.insert(key);
                }
                break;
            }
            case 3:
                if (readOnly) {
                    if (bag->Delete(key)) fuzzsupport::fail("a read-only store deleted a record");
                } else if (bag->Delete(key) || !bag->isOpen()) {
                    model.erase(key);
                    if (!bag->isOpen()) unknown.insert(key);
                } else if (certain && model.count(key)) {
                    fuzzsupport::fail("Delete misses a record that was written");
                }
                break;
            case 4:
                bag->Compact();
                break;
            case 5:
                bag->Close();
                bag->Open();
                break;
            default:
                bag.reset();
                bag = make();
                break;
        }
        // A store that could not keep its file open has lost track; the file is still
        // checked below.
        if (sound && !bag->isOpen()) {
            bag.reset();
            bag = make();
            if (!bag->isOpen())
                fuzzsupport::fail("a sound bag was left so that it cannot be opened");
            for (auto& [k, v] : model) (void)v, unknown.insert(k);
            model = recordsOf(fs.file(kPath));
            for (auto& [k, v] : model) (void)v, unknown.erase(k);
        }
    }
    bag.reset();

    if (sound && !readOnly) {
        // What the operations left must open again and hold every record the model holds.
        BagFile again(kPath, 0, kSignature, entriesForNew, sizeLimit, true, true);
        if (!again.isOpen()) fuzzsupport::fail("the operations left a file that no longer opens");
        for (const auto& [k, v] : model) {
            std::uint32_t length = static_cast<std::uint32_t>(v.size());
            memfs::Bytes got(v.size() + 1);
            if (!again.Read(k, got.data(), length) || length != v.size() ||
                !std::equal(v.begin(), v.end(), got.begin()))
                fuzzsupport::fail("a record written before is not there after reopening");
        }
    }
    if (!fileGiven && !fs.exists(kPath) && !readOnly && entriesForNew != 0)
        fuzzsupport::fail("a missing file was not created");
    return 0;
}
