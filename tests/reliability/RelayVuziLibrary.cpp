// A library with the fifteen exports that hands every call to the real library (the file
// that RELAY_TARGET names) and, after each VUZI_FillDMIInfo, changes the bag as another
// program sharing it might: RELAY_DAMAGE="group:node:row" sets the row of that node of the
// group's row index in the bag that RELAY_BAG names, in place (the record keeps its length
// and place). The host's read-back then sees what the library did not write.
#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

// C linkage keeps the names unmangled, so that a host can look them up by their plain spelling;
// the attribute keeps them visible even in a build that hides symbols by default.
#define RELAY_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

void* target() {
    // Loaded once, at the first call that needs it, so RELAY_TARGET must be set by then.
    // RTLD_LOCAL keeps the target's exports, which have the same names as the ones here, out of
    // the global symbol scope.
    static void* handle = [] {
        const char* path = std::getenv("RELAY_TARGET");
        return path ? dlopen(path, RTLD_NOW | RTLD_LOCAL) : nullptr;
    }();
    return handle;
}

// Gives null when the target did not load or lacks the name; the callers test for it.
template <typename F>
F bound(const char* name) {
    void* h = target();
    return h ? reinterpret_cast<F>(dlsym(h, name)) : nullptr;
}

std::uint32_t get32(const std::vector<unsigned char>& b, std::size_t at) {
    // Little-endian. The top byte is widened to unsigned first, since shifting it by 24 as an int
    // could reach the sign bit. The caller must make sure that four bytes are there.
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | std::uint32_t{b[at + 3]} << 24;
}

void damage() {
    const char* bag = std::getenv("RELAY_BAG");
    const char* what = std::getenv("RELAY_DAMAGE");
    unsigned group = 0, node = 0, row = 0;
    if (!bag || !what || std::sscanf(what, "%u:%u:%u", &group, &node, &row) != 3) return;
    std::FILE* f = std::fopen(bag, "r+b");
    if (!f) return;
    std::vector<unsigned char> b;
    for (int c; (c = std::fgetc(f)) != EOF;) b.push_back(static_cast<unsigned char>(c));
    // The row index is stored under row number 0xFFFF of its group: group 19 gives 0x13FFFF.
    const std::uint32_t key = (group << 16) | 0xFFFFu;
    if (b.size() >= 16) {
        const std::uint32_t n = get32(b, 8);
        // A block is the offset of the next block followed by n entries of 12 bytes (key, offset,
        // length); n = 20 gives 244 bytes.
        const std::size_t blockLength = 4 + 12 * std::size_t{n};
        for (std::size_t at = get32(b, 12), blocks = 0;
             at != 0 && at + blockLength <= b.size() && blocks < b.size() / blockLength;
             at = get32(b, at), ++blocks)
            for (std::uint32_t e = 0; e < n; ++e) {
                const std::size_t entry = at + 4 + 12 * e;
                if (get32(b, entry) != key || get32(b, entry + 4) == 0) continue;
                // Nodes of 8 bytes follow an 8-byte head, and the row is the second 16-bit field:
                // for node 2 it lies 8 + 16 + 2 = 26 bytes into the record.
                const std::size_t place = get32(b, entry + 4) + 8 + 8 * std::size_t{node} + 2;
                // The node's tag and row must lie inside the record, so node 2 needs at least 28
                // bytes; a shorter record is left as it is.
                if (8 + 8 * std::size_t{node} + 4 > get32(b, entry + 8)) continue;
                const unsigned char bytes[2] = {static_cast<unsigned char>(row & 0xFF),
                                                static_cast<unsigned char>(row >> 8)};
                // The stream was last used for reading, and C requires a reposition before it may
                // be written.
                std::fseek(f, static_cast<long>(place), SEEK_SET);
                std::fwrite(bytes, 1, 2, f);
            }
    }
    std::fclose(f);
}

}  // namespace

// `params` and `args` come with their own parentheses, so they paste directly after the name and
// the pointer. Each export looks its target up once, and without one returns a zero or null value.
#define RELAY(ret, name, params, args)             \
    RELAY_EXPORT ret name params {                 \
        using R = ret;                             \
        static auto f = bound<R(*) params>(#name); \
        return f ? f args : R();                   \
    }
#define RELAY_VOID(name, params, args)                \
    RELAY_EXPORT void name params {                   \
        static auto f = bound<void(*) params>(#name); \
        if (f) f args;                                \
    }

RELAY(std::int32_t, VUZI_Init, (std::uint32_t i), (i))
RELAY(std::int32_t, VUZI_FlagDMIInits,
      (std::uint32_t i, std::uint32_t g, std::uint32_t a, std::uint32_t* flags), (i, g, a, flags))
RELAY(std::int32_t, VUZI_DMIInit, (std::uint32_t i, std::uint32_t flags), (i, flags))
RELAY_VOID(VUZI_Close, (std::uint32_t i), (i))
RELAY(std::int32_t, VUZI_NumGatherers, (), ())
RELAY(const char*, VUZI_Name, (std::uint32_t i), (i))
RELAY(std::int32_t, VUZI_Update, (std::uint32_t i, const void* s, std::uint32_t n), (i, s, n))
RELAY(std::int32_t, VUZI_FlagDMIUpdates,
      (std::uint32_t i, std::uint32_t g, std::uint32_t a, std::uint32_t* flags), (i, g, a, flags))
RELAY(std::int32_t, VUZI_DMIUpdate, (std::uint32_t i, std::uint32_t flags), (i, flags))
RELAY(std::uint32_t, VUZI_GetDataBufLen, (std::uint32_t i, const void* s, std::uint32_t n),
      (i, s, n))
RELAY(std::uint32_t, VUZI_GetUniquePacketID, (std::uint32_t i), (i))
RELAY(std::int32_t, VUZI_FillDataBuf, (std::uint32_t i, void* b, const void* s, std::uint32_t n),
      (i, b, s, n))
RELAY_VOID(VUZI_Print, (std::uint32_t i), (i))
RELAY(std::int32_t, VUZI_FlagDMIRefresh, (std::uint32_t i), (i))

RELAY_EXPORT std::int32_t VUZI_FillDMIInfo(std::uint32_t i, std::uint32_t g, std::uint32_t a,
                                           std::uint32_t b) {
    // Written out instead of using RELAY because the damage must come after the real fill has
    // returned and before the host gets the result.
    static auto f =
        bound<std::int32_t (*)(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t)>(
            "VUZI_FillDMIInfo");
    const std::int32_t result = f ? f(i, g, a, b) : 0;
    damage();
    return result;
}
