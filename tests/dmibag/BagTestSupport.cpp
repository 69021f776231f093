/*
 * Moves whole bag files into byte vectors and back, and lets a test lay out or pick apart such an
 * image field by field. Multi-byte fields go through put32/put16 and get32/get16, least
 * significant byte first; the putters grow the vector when a field lies past its end, while the
 * getters return a marker value there. Image lays the header and the chained empty blocks on top
 * of these, and entryAt reads back the same 12-byte slots that Image::entry writes. indexWithout
 * rebuilds a row index from the nodes whose rows are still present.
 */
#include "tests/dmibag/BagTestSupport.h"

#include <fstream>
#include <iterator>

namespace bagtest {

Bytes readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeBytes(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

std::uint32_t get32(const Bytes& b, std::size_t at) {
    // A field that doesn't fit gives a recognisable value instead of reading outside the vector,
    // so a record that is too short shows up as a failed comparison.
    if (at + 4 > b.size()) return 0xDEADBEEF;
    // The top byte is widened before its shift, since a value of 0x80 or more moved up by 24 would
    // not fit an int.
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) |
           (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

std::uint16_t get16(const Bytes& b, std::size_t at) {
    if (at + 2 > b.size()) return 0xBEEF;
    return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

void put32(Bytes& b, std::size_t at, std::uint32_t v) {
    if (at + 4 > b.size()) b.resize(at + 4);
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<unsigned char>(v >> (8 * i));
}

void put16(Bytes& b, std::size_t at, std::uint16_t v) {
    if (at + 2 > b.size()) b.resize(at + 2);
    b[at] = static_cast<unsigned char>(v);
    b[at + 1] = static_cast<unsigned char>(v >> 8);
}

Image::Image(std::uint32_t size, std::vector<std::uint32_t> blocks, std::uint32_t entries,
             std::uint32_t signature)
    : bytes(size, 0), n(entries) {
    put32(bytes, 0, signature);
    put32(bytes, 4, kMagic);
    put32(bytes, 8, n);
    put32(bytes, 12, kFirst);
    for (std::size_t b = 0; b < blocks.size(); ++b) {
        // Each block starts with the offset of the next one, and 0 ends the chain: blocks {16,
        // 300} put 300 at 16 and 0 at 300.
        put32(bytes, blocks[b], b + 1 < blocks.size() ? blocks[b + 1] : 0);
        for (std::uint32_t i = 0; i < n; ++i) entry(blocks[b], i, kNoKey, 0, 0);
    }
}

void Image::entry(std::uint32_t block, std::uint32_t i, std::uint32_t key, std::uint32_t offset,
                  std::uint32_t length) {
    put32(bytes, block + 4 + 12 * i, key);
    put32(bytes, block + 8 + 12 * i, offset);
    put32(bytes, block + 12 + 12 * i, length);
}

void Image::next(std::uint32_t block, std::uint32_t next) {
    put32(bytes, block, next);
}

void Image::fill(std::uint32_t offset, const std::string& text) {
    if (offset + text.size() > bytes.size()) bytes.resize(offset + text.size());
    for (std::size_t i = 0; i < text.size(); ++i)
        bytes[offset + i] = static_cast<unsigned char>(text[i]);
}

Bytes freshBag() {
    return Image(kFresh).bytes;
}

EntryView entryAt(const Bytes& b, std::uint32_t block, std::uint32_t i) {
    return {get32(b, block + 4 + 12 * i), get32(b, block + 8 + 12 * i),
            get32(b, block + 12 + 12 * i)};
}

bool libraryGroup(std::uint32_t key) {
    const std::uint32_t g = key >> 16;
    return g == 7 || g == 19 || g == 35 || g == 36 || g == 37;
}

Bytes indexWithout(const Bytes& index, std::uint32_t group,
                   const std::map<std::uint32_t, Bytes>& present) {
    std::vector<std::pair<std::uint16_t, std::uint16_t>> nodes;
    for (std::uint32_t i = 0; i < get32(index, 0); ++i) {
        const std::uint16_t tag = get16(index, 8 + 8 * i), row = get16(index, 10 + 8 * i);
        if (present.count((group << 16) | row)) nodes.emplace_back(tag, row);
    }
    if (nodes.empty()) return {};
    Bytes out(8 + 8 * nodes.size());
    put32(out, 0, static_cast<std::uint32_t>(nodes.size()));
    put16(out, 4, nodes.front().first);
    put16(out, 6, nodes.back().first);
    // Links hold tags, not positions, with 0xFFFF for no neighbour. Dropping row 2 from nodes
    // (7,1), (9,2), (11,3) leaves 24 bytes in which 7's next is 11 and 11's prev is 7.
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        put16(out, 8 + 8 * i, nodes[i].first);
        put16(out, 10 + 8 * i, nodes[i].second);
        put16(out, 12 + 8 * i, i + 1 < nodes.size() ? nodes[i + 1].first : 0xFFFF);
        put16(out, 14 + 8 * i, i > 0 ? nodes[i - 1].first : 0xFFFF);
    }
    return out;
}

}  // namespace bagtest
