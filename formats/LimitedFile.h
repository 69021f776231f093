// Reading a file a user named (a machine file, a recorded dump) with a limit on its size.
// Only a regular file is read: a folder, a device or a pipe is refused before it is opened.
// The file is read no further than one byte past the limit, so one that is larger than it
// claims, or grows while it is read, is refused too; memory grows with what is read, not
// with the limit.
#pragma once

#include <cstdint>
#include <string>

namespace formats {

// The bytes of the file at `path` into `bytes`; false otherwise, with `reason` saying why in
// words that follow the file's name: "does not exist", "is a folder, not a machine file",
// "is larger than 16 MiB (16777216 bytes), the most a machine file may hold", "cannot be
// read". `what` names the kind of file ("a machine file"); `limit` is a whole number of MiB.
bool readLimitedFile(const std::string& path, std::uint64_t limit, const char* what,
                     std::string& bytes, std::string& reason);

// Whether `path` names a regular file (not yet whether it can be opened); false otherwise,
// with `reason` as above: "does not exist", "is a folder, not a machine file", "is not a
// regular file", "cannot be read" (its kind cannot be learnt).
bool isRegularFile(const std::string& path, const char* what, std::string& reason);

}  // namespace formats
