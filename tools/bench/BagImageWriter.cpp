#include "tools/bench/BagImageWriter.h"

#include <cstdio>
#include <vector>

#include "base/ByteOrder.h"

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

namespace bench {

std::uint32_t rowKey(std::uint32_t i) {
    // Row 0xFFFF is the key of a group's row index: 65,535 rows to a group.
    return (99u + i / 65535u) << 16 | i % 65535u;
}

bool writeBagWithRows(const std::string& path, std::uint32_t count) {
    constexpr std::uint32_t kEntries = 20;
    constexpr std::uint32_t kBlock = 4 + 12 * kEntries;
    constexpr std::uint32_t kText = 40;
    constexpr std::uint32_t kRow = 12 + 17 + kText;  // header, one display string
    const std::uint32_t blocks = count == 0 ? 1 : (count + kEntries - 1) / kEntries;
    // The header, then the blocks one after another, then the rows.
    const std::uint32_t dataStart = 16 + kBlock * blocks;
    std::vector<unsigned char> bag(dataStart + kRow * count, 0);
    le::put32(bag.data(), 0, 0x444D4931);
    le::put32(bag.data(), 4, 0xFE348911);
    le::put32(bag.data(), 8, kEntries);
    le::put32(bag.data(), 12, 16);
    for (std::uint32_t b = 0; b < blocks; ++b) {
        unsigned char* block = bag.data() + 16 + kBlock * b;
        le::put32(block, 0, b + 1 < blocks ? 16 + kBlock * (b + 1) : 0);
        for (std::uint32_t e = 0; e < kEntries; ++e) {
            const std::uint32_t i = b * kEntries + e;
            unsigned char* entry = block + 4 + 12 * e;
            if (i < count) {
                le::put32(entry, 0, rowKey(i));
                le::put32(entry, 4, dataStart + kRow * i);
                le::put32(entry, 8, kRow);
            } else {
                le::put32(entry, 0, 0xFFFFFFFFu);
            }
        }
    }
    for (std::uint32_t i = 0; i < count; ++i) {
        unsigned char* row = bag.data() + dataStart + kRow * i;
        le::put32(row, 0, rowKey(i));    // tag: its own key
        le::put32(row, 4, 0xFFFFFFFFu);  // never expires
        le::put32(row, 8, 1);            // one attribute
        unsigned char* a = row + 12;
        le::put32(a, 0, 1);           // id
        le::put32(a, 4, 17 + kText);  // length
        le::put16(a, 8, 8);           // display string
        le::put32(a, 10, kText);
        for (std::uint32_t c = 0; c < kText; ++c)
            a[14 + c] = static_cast<unsigned char>('a' + (i + c) % 26);
    }
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
        // On the disk before it is measured: the fill's first flush must not carry these bytes.
#if defined(_WIN32)
    const bool ok = std::fwrite(bag.data(), 1, bag.size(), f) == bag.size() &&
                    std::fflush(f) == 0 && _commit(_fileno(f)) == 0;
#else
    const bool ok = std::fwrite(bag.data(), 1, bag.size(), f) == bag.size() &&
                    std::fflush(f) == 0 && fsync(fileno(f)) == 0;
#endif
    return std::fclose(f) == 0 && ok;
}

}  // namespace bench
