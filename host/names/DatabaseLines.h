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

// As forEachLine, but after each line `line` answers how many tabs (0, 1 or 2) begin the lines
// it has no use for: the lines that follow and begin with that many tabs are passed over
// without being seen, until the first line that does not. (0: every line is seen.) The
// database's indented entries of an ID no one asked for cost a scan of their bytes, not a
// call per line.
bool forEachLinePassingOver(std::istream& in,
                            const std::function<unsigned(std::string_view)>& line);

}  // namespace names
