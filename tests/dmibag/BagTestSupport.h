// Helpers of the bag tests: files as bytes, bag images built by hand, little-endian fields.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "contracts/BagFileFormat.h"

namespace bagtest {

using Bytes = std::vector<unsigned char>;

inline constexpr std::uint32_t kSig = kBagSignature;
inline constexpr std::uint32_t kMagic = 0xFE348911;
inline constexpr std::uint32_t kNoKey = 0xFFFFFFFF;
inline constexpr std::uint32_t kN = 20;
inline constexpr std::uint32_t kBlock = 4 + 12 * kN;  // 244
inline constexpr std::uint32_t kFirst = 16;
inline constexpr std::uint32_t kFresh = 16 + kBlock;  // 260

Bytes readBytes(const std::string& path);
void writeBytes(const std::string& path, const Bytes& bytes);
std::uint32_t get32(const Bytes& b, std::size_t at);
std::uint16_t get16(const Bytes& b, std::size_t at);
void put32(Bytes& b, std::size_t at, std::uint32_t v);
void put16(Bytes& b, std::size_t at, std::uint16_t v);

// A bag image of `size` bytes (zero-filled): the header (signature, magic, N, first block)
// and empty index blocks of N entries at the given offsets (chained in that order).
struct Image {
    Bytes bytes;
    std::uint32_t n = kN;
    std::uint32_t blockLength() const { return 4 + 12 * n; }
    Image(std::uint32_t size, std::vector<std::uint32_t> blocks = {kFirst}, std::uint32_t n = kN,
          std::uint32_t signature = kSig);
    // Entry i of the block at `block`.
    void entry(std::uint32_t block, std::uint32_t i, std::uint32_t key, std::uint32_t offset,
               std::uint32_t length);
    void next(std::uint32_t block, std::uint32_t next);
    void fill(std::uint32_t offset, const std::string& text);
};

// The bytes of a fresh DMI bag: 260 bytes, header and 20 empty slots.
Bytes freshBag();

// The key is in one of the groups the library writes (7, 19, 35, 36, 37).
bool libraryGroup(std::uint32_t key);

// A row index as the library writes it (no tag twice, none 0xFFFF) without the nodes whose
// rows (in `group`) `present` lacks, linked in order; empty when no node is left: what a
// repair leaves of an index of the library's groups.
Bytes indexWithout(const Bytes& index, std::uint32_t group,
                   const std::map<std::uint32_t, Bytes>& present);

struct EntryView {
    std::uint32_t key, offset, length;
};
EntryView entryAt(const Bytes& b, std::uint32_t block, std::uint32_t i);

}  // namespace bagtest
