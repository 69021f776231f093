// A bag file's image as the reliability tests judge it: its records by key, whether the
// library would open it, and the host's check of it.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/reliability/MemoryFileSystem.h"

namespace reliability {

using Records = std::map<std::uint32_t, memfs::Bytes>;

// The records whose bytes lie inside the file, by key (as the host's reader finds them).
// A row index (key (group << 16) | 0xFFFF) is given by what it maps, its (tag, row) pairs
// sorted, since the order of its nodes follows the order of registration, not the rows.
Records recordsOf(const memfs::Bytes& image);

// The library's verdict: a BagFile opens the image read-write, as a fill opens the bag
// (`after` receives the image after that open and its compaction). Uses the memory file
// system, which must be installed; the image is put under a path of its own.
bool libraryOpens(const memfs::Bytes& image, memfs::Bytes* after = nullptr);

struct Check {
    bool readable = false;           // the host could read the file
    std::vector<std::string> store;  // problems of the record store: the bag is unusable
    std::vector<std::string> rows;   // problems of DMI rows and row indexes
};

// The host's check (checkBag) of the image, written to a real file at `path`. The problems
// are sorted into those of the store and those of the DMI records.
Check hostCheck(const memfs::Bytes& image, const std::string& path);

}  // namespace reliability
