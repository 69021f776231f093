#include "host/names/DatabaseLines.h"

#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace names {

namespace {

bool tabs(const char* p, unsigned depth) {
    for (unsigned i = 0; i < depth; ++i)
        if (p[i] != '\t') return false;
    return true;
}

// `s` starts a line that begins with `depth` tabs. The start of the first later line that
// does not (with its first `depth` bytes before `end`); else the start of the last line
// begun before `end` (whose first bytes are beyond `end`, or that runs past it); `s` when
// no line ends before `end`.
const char* nextLineStart(const char* s, const char* end, unsigned depth) {
    const char* last = s;
    const char* p = s;
#if defined(__SSE2__)
    const __m128i newline = _mm_set1_epi8('\n');
    const __m128i tab = _mm_set1_epi8('\t');
    while (end - p >= static_cast<std::ptrdiff_t>(16 + depth)) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const unsigned ends = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, newline)));
        if (ends) {
            unsigned indented = 0xFFFF;
            for (unsigned i = 1; i <= depth; ++i)
                indented &= static_cast<unsigned>(_mm_movemask_epi8(
                    _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)), tab)));
            if (const unsigned other = ends & ~indented) return p + __builtin_ctz(other) + 1;
            last = p + (31 - __builtin_clz(ends)) + 1;
        }
        p += 16;
    }
#endif
    while (const void* found = std::memchr(p, '\n', static_cast<std::size_t>(end - p))) {
        const char* q = static_cast<const char*>(found) + 1;
        if (static_cast<std::size_t>(end - q) < depth || !tabs(q, depth)) return q;
        last = p = q;
    }
    return last;
}

}  // namespace

bool forEachLinePassingOver(std::istream& in,
                            const std::function<unsigned(std::string_view)>& line) {
    std::vector<char> block(std::size_t{1} << 16);
    std::size_t kept = 0;  // the start of a line that the last block cut
    bool any = false;
    unsigned passOver = 0;
    // The lines of [start, end); at the end of the stream also the last one without '\n'.
    // Otherwise `start` is left at the first line that needs the next block.
    auto lines = [&](const char*& start, const char* end, bool atEnd) {
        for (;;) {
            if (passOver) {
                const bool decided = static_cast<std::size_t>(end - start) >= passOver;
                if (!decided && !atEnd) return;
                if (decided && tabs(start, passOver)) {
                    const char* next = nextLineStart(start, end, passOver);
                    if (next == start) {
                        if (atEnd) start = end;  // a last line passed over
                        return;
                    }
                    start = next;
                    continue;
                }
            }
            const void* found = std::memchr(start, '\n', static_cast<std::size_t>(end - start));
            if (!found) {
                if (atEnd && start < end) {
                    line(std::string_view(start, static_cast<std::size_t>(end - start)));
                    start = end;
                }
                return;
            }
            const char* newline = static_cast<const char*>(found);
            passOver = line(std::string_view(start, static_cast<std::size_t>(newline - start)));
            start = newline + 1;
        }
    };
    for (;;) {
        // A line longer than the block: the block grows to hold it.
        if (kept == block.size()) block.resize(block.size() * 2);
        in.read(block.data() + kept, static_cast<std::streamsize>(block.size() - kept));
        const std::size_t got = static_cast<std::size_t>(in.gcount());
        if (got == 0) break;
        any = true;
        const char* start = block.data();
        const char* const end = block.data() + kept + got;
        lines(start, end, false);
        kept = static_cast<std::size_t>(end - start);
        std::memmove(block.data(), start, kept);
    }
    const char* start = block.data();
    lines(start, block.data() + kept, true);
    return any;
}

bool forEachLine(std::istream& in, const std::function<void(std::string_view)>& line) {
    return forEachLinePassingOver(in, [&](std::string_view text) {
        line(text);
        return 0u;
    });
}

}  // namespace names
