// DMI row records and row indexes as the bag holds them, in any shape: the input gives the
// stored row record and the stored index of one group, then the row operations that a
// gatherer (or a damaged bag) can drive through them. A row record or index that was well
// formed before must be well formed after, whatever the operations did.
//
// Input: group (16 bits), row (16 bits), key mask, lifetime byte, the row record's length
// (16 bits, 0xFFFF: none) and bytes, the index's length and bytes, then operation bytes.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "contracts/BagFileFormat.h"
#include "dmibag/BagFile.h"
#include "dmibag/DMIAttributeRecord.h"
#include "dmibag/DMIGroup0Record.h"
#include "dmibag/DMIGroupRecord.h"
#include "host/bag/BagReader.h"
#include "tests/fuzz/FuzzScript.h"
#include "tests/fuzz/FuzzSupport.h"
#include "tests/reliability/MemoryFileSystem.h"

namespace {

constexpr const char* kPath = "records.bag";
constexpr std::uint32_t kSignature = kBagSignature;

struct Shape {
    bool rowPresent = false, rowGood = false;
    bool indexPresent = false, indexGood = false;
};

Shape shapeOf(std::uint16_t group, std::uint16_t row) {
    host::BagDocument doc;
    host::decodeBag(memfs::MemoryFileSystem::instance().file(kPath), doc);
    Shape s;
    for (const host::DmiGroup& g : doc.groups) {
        if (g.id != group) continue;
        s.indexPresent = g.index.present;
        s.indexGood = g.index.usedByLibrary;
        for (const host::DmiRow& r : g.rows)
            if (r.row == row) {
                s.rowPresent = true;
                s.rowGood = r.usedByLibrary;
            }
    }
    return s;
}

void store(BagFile& bag, std::uint32_t key, fuzzscript::Reader& in) {
    const std::uint16_t length = in.u16();
    if (length == 0xFFFF) return;
    memfs::Bytes bytes(length);
    in.bytes(bytes.data(), length);
    bag.Write(key, bytes.data(), length);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    memfs::MemoryFileSystem::instance().install();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    memfs::MemoryFileSystem& fs = memfs::MemoryFileSystem::instance();
    fs.reset();
    fuzzscript::Reader in(data, size);
    const std::uint16_t group = in.u16();
    std::uint16_t row = in.u16();
    if (row == 0xFFFF) row = 1;  // never a row: that key is the index
    const std::uint8_t keyMask = in.byte();
    const std::uint8_t life = in.byte();
    const std::int32_t lifetime = life == 0 ? 0 : (life == 1 ? -1 : life * 60);
    const std::uint32_t rowKey = (static_cast<std::uint32_t>(group) << 16) | row;
    const std::uint32_t indexKey = (static_cast<std::uint32_t>(group) << 16) | 0xFFFF;

    BagFile bag(kPath, 0, kSignature, 20, 0xFFFFFFFF, false, true);
    store(bag, rowKey, in);
    store(bag, indexKey, in);
    const Shape before = shapeOf(group, row);

    {
        auto record = std::make_unique<DMIGroupRecord>(&bag, group, row, keyMask, lifetime);
        int steps = 0;
        while (!in.done() && ++steps <= 48) {
            const std::uint8_t op = in.byte();
            const std::uint16_t id = in.byte() % 12;
            switch (op % 11) {
                case 0: {
                    // The types each setter encodes (the integer setter's record has no room for
                    // a 64-bit value).
                    static const std::uint16_t kTypes[] = {1, 3, 5};
                    record->SetIntegerAttribute(id, kTypes[(op >> 4) % 3], in.u16() * 977u);
                    break;
                }
                case 1: {
                    std::string text(in.byte(), static_cast<char>('a' + op % 26));
                    record->SetStringAttribute(id, (op & 0x10) ? 7 : 8,
                                               (op & 0x20) ? nullptr : text.c_str());
                    break;
                }
                case 2:
                    record->SetInteger64Attribute(id, (op & 0x10) ? 6 : 2, in.u16() * 0x10001ull);
                    break;
                case 3: {
                    memfs::Bytes b(in.byte());
                    in.bytes(b.data(), b.size());
                    record->SetOctetStringAttribute(id, b.data(),
                                                    static_cast<std::uint32_t>(b.size()));
                    break;
                }
                case 4:
                    record->SetDateAttribute(id,
                                             (op & 0x10) ? nullptr : "19961231235959.000000+060");
                    break;
                case 5:
                    record->RemoveAttribute(id);
                    break;
                case 6:
                    delete record->FindAttribute(id);
                    break;
                case 7:
                    record->ComputeRowTag();
                    break;
                case 8:
                    record->RegisterRow();
                    break;
                case 9: {
                    DMIGroup0Record index(&bag, group);
                    const std::uint16_t tag = in.u16();
                    index.FindNode(tag);
                    if (op & 0x10) index.SetNode(tag, in.u16());
                    break;
                }
                default:
                    // The row stored and loaded again, as by the next gatherer call.
                    record.reset();
                    record = std::make_unique<DMIGroupRecord>(&bag, group, row, keyMask, lifetime);
                    break;
            }
        }
    }

    if (!bag.isOpen()) fuzzsupport::fail("the store lost its file during row operations");
    const Shape after = shapeOf(group, row);
    if ((!before.rowPresent || before.rowGood) && after.rowPresent && !after.rowGood)
        fuzzsupport::fail("a well-formed row record was left malformed");
    if ((!before.indexPresent || before.indexGood) && after.indexPresent && !after.indexGood)
        fuzzsupport::fail("a well-formed row index was left malformed");
    return 0;
}
