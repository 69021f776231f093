#include "tests/adapter/AdapterBag.h"

#include <gtest/gtest.h>

#include <set>

#include "framework/ByteOrder.h"
#include "tests/support/TestEnvironment.h"

namespace adaptertest {

namespace {
constexpr std::uint32_t kMagic = 0xFE348911;
constexpr std::size_t kFileHeaderSize = 16;
constexpr std::size_t kEntrySize = 12;
constexpr std::uint32_t kNoKey = 0xFFFFFFFF;
constexpr std::size_t kRowHeaderSize = 12;
constexpr std::size_t kAttributeHeaderSize = 10;
constexpr std::uint16_t kIndexRow = 0xFFFF;
constexpr std::uint16_t kDisplayString = 8;
constexpr std::uint16_t kOctetString = 7;

void decodeRow(const std::string& bytes, BagRow& row) {
    ASSERT_GE(bytes.size(), kRowHeaderSize);
    const std::uint32_t count = le::get32(bytes.data(), 8);
    std::size_t at = kRowHeaderSize;
    for (std::uint32_t i = 0; i < count; ++i) {
        ASSERT_LE(at + kAttributeHeaderSize, bytes.size());
        const std::uint32_t length = le::get32(bytes.data(), at + 4);
        ASSERT_GE(length, kAttributeHeaderSize + 4);
        ASSERT_LE(at + length, bytes.size());
        BagAttribute a;
        a.type = le::get16(bytes.data(), at + 8);
        if (a.type == kDisplayString || a.type == kOctetString) {
            const std::uint32_t n = le::get32(bytes.data(), at + 10);
            ASSERT_LE(14 + static_cast<std::size_t>(n), length);
            a.text = bytes.substr(at + 14, n);
        } else {
            a.integer = le::get32(bytes.data(), at + 10);
        }
        row[le::get32(bytes.data(), at)] = a;
        at += length;
    }
}
}  // namespace

BagGroupRows readGroup(const std::string& path, std::uint16_t group) {
    BagGroupRows rows;
    if (!testsupport::fileExists(path)) return rows;
    const std::string file = testsupport::readFile(path);
    auto at = [&](std::size_t offset) { return le::get32(file.data(), offset); };
    EXPECT_GE(file.size(), kFileHeaderSize);
    if (file.size() < kFileHeaderSize) return rows;
    EXPECT_EQ(at(4), kMagic);
    const std::uint32_t perBlock = at(8);
    const std::size_t blockSize = 4 + kEntrySize * perBlock;
    std::set<std::uint32_t> visited;
    for (std::uint32_t block = at(12); block != 0; block = at(block)) {
        const bool sound = visited.insert(block).second && block + blockSize <= file.size();
        EXPECT_TRUE(sound) << "broken index chain in " << path;
        if (!sound) return rows;
        for (std::uint32_t i = 0; i < perBlock; ++i) {
            const std::size_t entry = block + 4 + kEntrySize * i;
            const std::uint32_t key = at(entry), offset = at(entry + 4), length = at(entry + 8);
            if (key == kNoKey || offset == 0) continue;
            if ((key >> 16) != group || (key & 0xFFFF) == kIndexRow) continue;
            EXPECT_LE(static_cast<std::size_t>(offset) + length, file.size());
            if (static_cast<std::size_t>(offset) + length > file.size()) continue;
            decodeRow(file.substr(offset, length), rows[static_cast<std::uint16_t>(key & 0xFFFF)]);
        }
    }
    return rows;
}

}  // namespace adaptertest
