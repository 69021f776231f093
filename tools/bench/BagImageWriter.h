// Bag files made for the benchmark: the bytes of a sound, compacted bag that holds `count`
// rows of a group no gatherer writes, written in one piece (the library would take a flush
// or two for each). The tests use them too, as other programs' records in a shared bag.
#pragma once

#include <cstdint>
#include <string>

namespace bench {

// Rows of group 99, keys 0x00630000 + i, each a well-formed row of one 40-byte string.
bool writeBagWithRows(const std::string& path, std::uint32_t count);

}  // namespace bench
