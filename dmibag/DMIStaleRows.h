// Before a gatherer writes its DMI group: the rows an earlier fill left beyond the ones this
// fill writes are taken out, so that the group holds only what this fill found.
//
// A fill writes the rows `first` to `first + count - 1` of its group (the rows it found, or
// its one placeholder row). When the group holds any other row, its row index is deleted
// first, then each such row in ascending row order; the fill's RegisterRow calls then build
// the index anew from exactly the rows written. A group that holds no other row is left as it
// is: nothing is read beyond the store's index, nothing is written. A null bag does nothing.
#pragma once

#include <cstdint>

class BagFile;

void RemoveStaleRows(BagFile* bag, std::uint16_t groupId, std::uint32_t first, std::uint32_t count);
