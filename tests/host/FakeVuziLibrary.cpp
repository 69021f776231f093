// A stand-in for the library with the same fifteen exports, whose gatherers behave as the
// environment variable FAKE_VUZI tells them, so that the host's passes, flags words and
// checks can be seen on behaviour the real gatherers never show. FAKE_VUZI holds
// semicolon-separated settings:
//   names=A,B,C        the gatherers' names (their number is the number of names; "-" is a
//                      gatherer whose name is a null pointer; empty: no gatherer)
//   initZeros=0,2,-1   how many times each gatherer's Init/DMIInit returns 0 before it
//                      returns 1 (-1: always 0); the same for updateZeros
//   flagInitsZero=i    gatherer i's FlagDMIInits returns 0
//   flagBits=i:g:b     gatherer i ORs bit b into the flags word in FlagDMIUpdates for group g
//   overrun=i          gatherer i's FillDataBuf writes past the length it asked for
// Every call is appended to the file that FAKE_VUZI_TRACE names, one line per call.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "base/CallingConvention.h"

namespace {

// Gatherer i has the packet ID 0xFEED0000 + i and the length 16 + i, so gatherer 2 answers with 18
// bytes under 0xFEED0002 and no two gatherers' packets look alike. The base length must stay at 8
// or more, because FillDataBuf writes an 8-byte header whatever the length.
constexpr std::uint32_t kFakePacketIdBase = 0xFEED0000;
constexpr std::uint32_t kFakePacketBaseLength = 16;

struct Flagging {
    std::uint32_t group;
    std::uint32_t bit;
};

// The parsed settings together with the call counters that the exports advance. Once setup() has
// built it, the four int vectors are as long as `names`, so an index that passes exists() is valid
// in each of them.
struct Setup {
    std::vector<std::string> names;
    std::vector<int> initZeros;
    std::vector<int> updateZeros;
    // -1 matches no gatherer, because the index is compared only after exists() has accepted it;
    // the same holds for `overrun`.
    int flagInitsZero = -1;
    // A multimap, so that one gatherer can flag several groups or bits, with one flagBits setting
    // for each.
    std::multimap<std::uint32_t, Flagging> flagBits;
    int overrun = -1;
    std::vector<int> initCalls;
    std::vector<int> updateCalls;
};

// An empty string gives no items at all, which is how "names=" comes to mean no gatherer. An empty
// item in the middle is kept ("A,,B" gives three), but one after a final separator is dropped
// ("A," gives one).
std::vector<std::string> split(const std::string& s, char sep) {
    std::vector<std::string> out;
    std::stringstream in(s);
    std::string item;
    while (std::getline(in, item, sep)) out.push_back(item);
    return out;
}

// Parsed once, on the first call that needs it, and kept for the life of the process: FAKE_VUZI
// must be set before then, and later changes to it have no effect. The counters live in the same
// object, so they too run on for the whole process.
Setup& setup() {
    static Setup s = [] {
        Setup r;
        const char* env = std::getenv("FAKE_VUZI");
        for (const auto& setting : split(env ? env : "", ';')) {
            auto eq = setting.find('=');
            // A piece without '=' is skipped, as is a key that matches none of the names below. A
            // number that cannot be parsed makes std::stoi or std::stoul throw.
            if (eq == std::string::npos) continue;
            std::string key = setting.substr(0, eq), value = setting.substr(eq + 1);
            if (key == "names") r.names = split(value, ',');
            if (key == "initZeros")
                for (const auto& v : split(value, ',')) r.initZeros.push_back(std::stoi(v));
            if (key == "updateZeros")
                for (const auto& v : split(value, ',')) r.updateZeros.push_back(std::stoi(v));
            if (key == "flagInitsZero") r.flagInitsZero = std::stoi(value);
            if (key == "flagBits") {
                auto parts = split(value, ':');
                // For example "1:5:0x10" makes gatherer 1 OR 0x10 into the word for group 5. Base
                // 0 lets the bit be written in hexadecimal; the gatherer and the group are
                // decimal.
                if (parts.size() == 3)
                    r.flagBits.insert(
                        {static_cast<std::uint32_t>(std::stoul(parts[0])),
                         {static_cast<std::uint32_t>(std::stoul(parts[1])),
                          static_cast<std::uint32_t>(std::stoul(parts[2], nullptr, 0))}});
            }
            if (key == "overrun") r.overrun = std::stoi(value);
        }
        // Done after the loop so that the settings may come in any order. Gatherers without a
        // number get 0, meaning success at the first call, and surplus numbers are cut off.
        r.initZeros.resize(r.names.size(), 0);
        r.updateZeros.resize(r.names.size(), 0);
        r.initCalls.resize(r.names.size(), 0);
        r.updateCalls.resize(r.names.size(), 0);
        return r;
    }();
    return s;
}

// Opens, appends and closes for each line, so a line is in the file before the export returns,
// even if the host then dies. The variable is read anew each time, and nothing is written when it
// is unset or empty.
void trace(const std::string& line) {
    const char* path = std::getenv("FAKE_VUZI_TRACE");
    if (!path || !*path) return;
    if (FILE* f = std::fopen(path, "a")) {
        std::fprintf(f, "%s\n", line.c_str());
        std::fclose(f);
    }
}

bool exists(std::uint32_t index) {
    return index < setup().names.size();
}

// 1 once the gatherer's leading zeros are used up.
std::int32_t countedResult(std::vector<int>& calls, const std::vector<int>& zeros,
                           std::uint32_t index) {
    // `n` is the number of earlier calls. With a setting of 2, the calls see 0, 1 and 2 and return
    // 0, 0 and 1; every later call also returns 1. The caller must have checked the index.
    int n = calls[index]++;
    if (zeros[index] < 0) return 0;
    return n >= zeros[index] ? 1 : 0;
}

std::string hex(std::uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08X", v);
    return buf;
}

}  // namespace

extern "C" {

#if defined(_WIN32)
#define FAKE_EXPORT
#else
// Keeps the exports visible to a dynamic lookup even when the build hides symbols by default.
#define FAKE_EXPORT __attribute__((visibility("default")))
#endif

FAKE_EXPORT std::int32_t DOVOZIR_STDCALL VUZI_Init(std::uint32_t index) {
    std::int32_t r = exists(index) ? countedResult(setup().initCalls, setup().initZeros, index) : 0;
    trace("Init " + std::to_string(index) + " -> " + std::to_string(r));
    return r;
}

FAKE_EXPORT std::int32_t DOVOZIR_STDCALL VUZI_FlagDMIInits(std::uint32_t index,
                                                           std::uint32_t groupId,
                                                           std::uint32_t hostArg,
                                                           std::uint32_t* dmiFlags) {
    std::int32_t r = exists(index) && static_cast<int>(index) != setup().flagInitsZero ? 1 : 0;
    trace("FlagDMIInits " + std::to_string(index) + " " + std::to_string(groupId) + " " +
          std::to_string(hostArg) + " " + hex(dmiFlags ? *dmiFlags : 0) + " -> " +
          std::to_string(r));
    return r;
}

FAKE_EXPORT std::int32_t DOVOZIR_STDCALL VUZI_DMIInit(std::uint32_t index, std::uint32_t dmiFlags) {
    // Shares its counter with VUZI_Init: with initZeros=1, a failed Init followed by DMIInit gives
    // 1.
    std::int32_t r = exists(index) ? countedResult(setup().initCalls, setup().initZeros, index) : 0;
    trace("DMIInit " + std::to_string(index) + " " + hex(dmiFlags) + " -> " + std::to_string(r));
    return r;
}

// Leaves the counters alone, so an Init after a Close continues the count instead of starting
// again.
FAKE_EXPORT void DOVOZIR_STDCALL VUZI_Close(std::uint32_t index) {
    trace("Close " + std::to_string(index));
}

FAKE_EXPORT std::int32_t DOVOZIR_STDCALL VUZI_NumGatherers() {
    return static_cast<std::int32_t>(setup().names.size());
}

FAKE_EXPORT const char* DOVOZIR_STDCALL VUZI_Name(std::uint32_t index) {
    if (!exists(index) || setup().names[index] == "-") return nullptr;
    // The pointer stays valid after the return, because the names live in the static Setup and do
    // not change once parsed.
    return setup().names[index].c_str();
}

FAKE_EXPORT std::int32_t DOVOZIR_STDCALL VUZI_Update(std::uint32_t index, const void* selector,
                                                     std::uint32_t selectorLength) {
    // Counts together with VUZI_DMIUpdate, whatever the selector is.
    std::int32_t r =
        exists(index) ? countedResult(setup().updateCalls, setup().updateZeros, index) : 0;
    trace("Update " + std::to_string(index) + (selector ? " selector " : " null ") +
          std::to_string(selectorLength) + " -> " + std::to_string(r));
    return r;
}

FAKE_EXPORT std::int32_t DOVOZIR_STDCALL VUZI_FlagDMIUpdates(std::uint32_t index,
                                                             std::uint32_t groupId,
                                                             std::uint32_t hostArg,
                                                             std::uint32_t* dmiFlags) {
    if (!exists(index)) return 0;
    auto range = setup().flagBits.equal_range(index);
    // Bits are only ORed in, so those set by earlier gatherers survive. With flagBits=0:3:0x2, a
    // word of 0x1 becomes 0x3 for group 3 and stays 0x1 for other groups. The trace shows the word
    // after this step.
    for (auto it = range.first; it != range.second; ++it)
        if (it->second.group == groupId) *dmiFlags |= it->second.bit;
    trace("FlagDMIUpdates " + std::to_string(index) + " " + std::to_string(groupId) + " " +
          std::to_string(hostArg) + " " + hex(*dmiFlags) + " -> 1");
    return 1;
}

FAKE_EXPORT std::int32_t DOVOZIR_STDCALL VUZI_DMIUpdate(std::uint32_t index,
                                                        std::uint32_t dmiFlags) {
    std::int32_t r =
        exists(index) ? countedResult(setup().updateCalls, setup().updateZeros, index) : 0;
    trace("DMIUpdate " + std::to_string(index) + " " + hex(dmiFlags) + " -> " + std::to_string(r));
    return r;
}

FAKE_EXPORT std::uint32_t DOVOZIR_STDCALL VUZI_GetDataBufLen(std::uint32_t index,
                                                             const void* selector,
                                                             std::uint32_t selectorLength) {
    // Only a null selector has a packet; with any other the length is 0, and FillDataBuf refuses
    // on the same condition.
    std::uint32_t r = exists(index) && !selector ? kFakePacketBaseLength + index : 0;
    trace("GetDataBufLen " + std::to_string(index) + (selector ? " selector " : " null ") +
          std::to_string(selectorLength) + " -> " + std::to_string(r));
    return r;
}

FAKE_EXPORT std::uint32_t DOVOZIR_STDCALL VUZI_GetUniquePacketID(std::uint32_t index) {
    return exists(index) ? kFakePacketIdBase + index : 0;
}

// The packet: its length and ID, then the bytes 0x41, 0x42, ... ("ABC...").
FAKE_EXPORT std::int32_t DOVOZIR_STDCALL VUZI_FillDataBuf(std::uint32_t index, void* buffer,
                                                          const void* selector,
                                                          std::uint32_t selectorLength) {
    std::int32_t r = 0;
    if (exists(index) && buffer && !selector) {
        auto* b = static_cast<unsigned char*>(buffer);
        std::uint32_t length = kFakePacketBaseLength + index;
        std::uint32_t id = kFakePacketIdBase + index;
        // The overrunning gatherer writes 4 bytes more than GetDataBufLen reported, while the
        // header below still gives the reported length. The caller's buffer needs room for those 4
        // bytes if the overrun is to be detected rather than damage other memory.
        std::uint32_t written = length + (static_cast<int>(index) == setup().overrun ? 4 : 0);
        for (std::uint32_t i = 0; i < written; ++i) b[i] = static_cast<unsigned char>(0x41 + i);
        // Overwrites the first 8 pattern bytes with length and ID, lowest byte first, so the
        // visible pattern starts at offset 8 with 0x49. Gatherer 1 begins 11 00 00 00 01 00 ED FE.
        for (int i = 0; i < 4; ++i) {
            b[i] = static_cast<unsigned char>(length >> (8 * i));
            b[4 + i] = static_cast<unsigned char>(id >> (8 * i));
        }
        r = 1;
    }
    trace("FillDataBuf " + std::to_string(index) + (selector ? " selector " : " null ") +
          std::to_string(selectorLength) + " -> " + std::to_string(r));
    return r;
}

FAKE_EXPORT std::int32_t DOVOZIR_STDCALL VUZI_FillDMIInfo(std::uint32_t index,
                                                          std::uint32_t groupId,
                                                          std::uint32_t hostArg1,
                                                          std::uint32_t hostArg2) {
    trace("FillDMIInfo " + std::to_string(index) + " " + std::to_string(groupId) + " " +
          std::to_string(hostArg1) + " " + std::to_string(hostArg2) + " -> 1");
    return exists(index) ? 1 : 0;
}

#if !defined(FAKE_OMIT_PRINT)
// Defining FAKE_OMIT_PRINT builds a library that lacks this one export.
FAKE_EXPORT void DOVOZIR_STDCALL VUZI_Print(std::uint32_t index) {
    trace("Print " + std::to_string(index));
}
#endif

// Takes an index but neither checks nor traces it: the answer is 1 for any value.
FAKE_EXPORT std::int32_t DOVOZIR_STDCALL VUZI_FlagDMIRefresh(std::uint32_t) {
    trace("FlagDMIRefresh");
    return 1;
}
}
