// A stand-in for the system-information library whose physical slot block the test sets
// between calls, and which records how each SINF_GetPhysSlotConfig call was made. With it a
// test can show what the layout gatherer keeps when a later read fails or brings no entries,
// which a machine file (read once, at SINF_Init) cannot vary.
#include <cstdint>
#include <cstring>
#include <vector>

#include "base/CallingConvention.h"

namespace {

struct Call {
    bool nullBuffer;
    std::uint16_t lengthIn;
};

std::vector<std::uint8_t> block;
bool haveBlock = false;
bool failFill = false;
std::vector<Call> calls;

}  // namespace

extern "C" {

DOVOZIR_EXPORT std::int32_t DOVOZIR_STDCALL SINF_Init() {
    return 1;
}
DOVOZIR_EXPORT std::int32_t DOVOZIR_STDCALL SINF_Close() {
    return 1;
}

// Same length-word rules as the real library: no room (or no buffer) reports the size and
// fails; room gets the block.
DOVOZIR_EXPORT std::int32_t DOVOZIR_STDCALL SINF_GetPhysSlotConfig(void* buffer,
                                                                   std::uint16_t* length) {
    calls.push_back({buffer == nullptr, *length});
    if (!haveBlock) return 0;
    const auto size = static_cast<std::uint16_t>(block.size());
    if (!buffer || *length < size) {
        *length = size;
        return 0;
    }
    if (failFill) return 0;
    std::memcpy(buffer, block.data(), size);
    *length = size;
    return 1;
}

// The block of the next calls (none when `bytes` is null); `fail` makes the call with room
// fail. Forgets the calls recorded so far.
DOVOZIR_EXPORT void ScriptedSetPhysSlotBlock(const std::uint8_t* bytes, std::uint16_t size,
                                             std::int32_t fail) {
    haveBlock = bytes != nullptr;
    block.assign(bytes, bytes ? bytes + size : bytes);
    failFill = fail != 0;
    calls.clear();
}

DOVOZIR_EXPORT std::int32_t ScriptedCallCount() {
    return static_cast<std::int32_t>(calls.size());
}

DOVOZIR_EXPORT void ScriptedCall(std::int32_t i, std::int32_t* nullBuffer,
                                 std::uint16_t* lengthIn) {
    *nullBuffer = calls.at(static_cast<std::size_t>(i)).nullBuffer ? 1 : 0;
    *lengthIn = calls.at(static_cast<std::size_t>(i)).lengthIn;
}
}
