// The lines of a naming database, read in large blocks: each line is seen in place, without
// its '\n', and nothing of it is kept unless the reader copies it. A file of a megabyte
// costs one block of memory, not a string per line.
#pragma once

#include <functional>
#include <istream>
#include <string_view>

namespace names {

// Calls `line` with every line of `in` in order, as std::getline would give them; false when
// the stream yields nothing.
bool forEachLine(std::istream& in, const std::function<void(std::string_view)>& line);

}  // namespace names
