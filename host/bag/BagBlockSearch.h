// Index blocks read at a place of the file, and index blocks found by their structure alone:
// those that no block of the chain links to any more (a damaged or zeroed link cut them off)
// still lie in the file with every entry they held.
//
// A place is taken for a block only when every one of its N entries is a record, a free
// extent or an empty slot whose bytes lie inside the file after the first block, clear of the
// block itself, of one another and of everything already accounted for; when it names at
// least one record of some length, under keys no other record holds; and when its next field
// is 0 or a place a block fits. A block with a few damaged entries (tolerated below), or a
// damaged next field, is taken only when one of its records is a well-formed DMI record of its
// key. Text inside a record cannot pass (an offset is a small binary
// number), and neither can a stale copy of a block in freed space: its records are held by
// the chain, or its bytes by the chain's free extents.
#pragma once

#include <cstdint>
#include <set>
#include <vector>

#include "host/bag/BagStore.h"
#include "host/bag/ByteClaims.h"

namespace host {

struct IndexBlockView {
    std::uint64_t offset = 0;
    std::uint32_t next = 0;
    std::vector<BagEntry> entries;  // those in one of the three states, in a place they may be
    std::vector<BagEntry> damaged;  // the rest
};

// The damaged entries a block of N may have and still be taken for one: N / 8, at least 1.
std::size_t tolerated(std::uint32_t n);

// The block at `at` under N entries per block (it must fit into the file). `firstEnd` is
// where the first block ends: no data area of non-zero length may begin before it.
IndexBlockView readIndexBlock(const std::vector<unsigned char>& bytes, std::uint64_t at,
                              std::uint32_t n, std::uint64_t firstEnd);
IndexBlockView readIndexBlock(BagBytes& bytes, std::uint64_t at, std::uint32_t n,
                              std::uint64_t firstEnd);

// The blocks that lie in bytes `claims` leaves free and pass the test above, best evidenced
// first (most records that are well-formed DMI records of their keys). Each block taken
// claims its own bytes and its entries' areas, and adds its records' keys to `keys`.
std::vector<IndexBlockView> findUnlinkedBlocks(const std::vector<unsigned char>& bytes,
                                               std::uint32_t n, std::uint64_t firstEnd,
                                               ByteClaims& claims, std::set<std::uint32_t>& keys);
std::vector<IndexBlockView> findUnlinkedBlocks(BagBytes& bytes, std::uint32_t n,
                                               std::uint64_t firstEnd, ByteClaims& claims,
                                               std::set<std::uint32_t>& keys);

}  // namespace host
