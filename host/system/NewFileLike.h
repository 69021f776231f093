// A new file written whole beside another, in its likeness: "bag repair" puts a new bag in
// the place of a damaged one that a service may own.
#pragma once

#include <string>
#include <vector>

namespace host {

// Creates `path`, which must not exist (never through a link or over what stands there),
// writes `bytes` and flushes them to the disk. On POSIX systems the file gets the owner, group
// and permission bits of `like` (a file run as root repairs keeps its service's owner); on
// Windows it gets the folder's defaults. On failure nothing is left at `path` and `error`
// names the file and why.
bool writeNewFileLike(const std::string& path, const std::vector<unsigned char>& bytes,
                      const std::string& like, std::string& error);

// Flushes the folder that holds `path`, so that the renames made in it reach the disk; a
// system without such a flush does nothing.
void syncFolderOf(const std::string& path);

}  // namespace host
