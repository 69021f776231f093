#include "host/names/DatabaseLines.h"

#include <cstring>
#include <vector>

namespace names {

bool forEachLine(std::istream& in, const std::function<void(std::string_view)>& line) {
    std::vector<char> block(std::size_t{1} << 16);
    std::size_t kept = 0;  // the start of a line that the last block cut
    bool any = false;
    for (;;) {
        // A line longer than the block: the block grows to hold it.
        if (kept == block.size()) block.resize(block.size() * 2);
        in.read(block.data() + kept, static_cast<std::streamsize>(block.size() - kept));
        const std::size_t got = static_cast<std::size_t>(in.gcount());
        if (got == 0) break;
        any = true;
        const char* const end = block.data() + kept + got;
        const char* start = block.data();
        const char* searched = block.data() + kept;  // the kept part holds no '\n'
        while (const void* found =
                   std::memchr(searched, '\n', static_cast<std::size_t>(end - searched))) {
            const char* newline = static_cast<const char*>(found);
            line(std::string_view(start, static_cast<std::size_t>(newline - start)));
            start = searched = newline + 1;
        }
        kept = static_cast<std::size_t>(end - start);
        std::memmove(block.data(), start, kept);
    }
    if (kept) line(std::string_view(block.data(), kept));
    return any;
}

}  // namespace names
