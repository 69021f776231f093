// Bag files made for the benchmark: the bytes of a sound, compacted bag that holds `count`
// rows of a group no gatherer writes, written in one piece (the library would take a flush
// or two for each). The tests use them too, as other programs' records in a shared bag.
#pragma once

#include <cstdint>
#include <string>

namespace bench {

// Rows 0 to 65,534 of group 99, then of group 100 and on (row 0xFFFF of a group is its row
// index), each a well-formed row of one 40-byte string, without row indexes.
bool writeBagWithRows(const std::string& path, std::uint32_t count);
// The key of row record `i` of such a bag.
std::uint32_t rowKey(std::uint32_t i);

}  // namespace bench
