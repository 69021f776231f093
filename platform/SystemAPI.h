// Run-time binding to the maker's system-information library "KOVSYS32.DLL". Each call
// operation reports failure (0) without calling anything unless SINF_Init succeeded and the
// entry point exists.
//
// What a call passes: the caller's buffer and its 16-bit length word, unchanged. The entry
// point may write at most *length bytes into the buffer (none when the buffer is null) and
// may change the length word. The binding cannot check what a foreign library does inside its
// own call, so the one thing that keeps a call inside the caller's memory is the length word:
// callers set it to exactly the room their buffer has (0 with a null buffer). What comes back
// is the library's claim, not a size the caller owns: callers bound every later use of the
// returned length, counts and offsets by their own buffer's size.
#pragma once

#include <cstdint>

#include "base/CallingConvention.h"
#include "contracts/SystemInformationBlocks.h"
#include "platform/DynamicLinkLibrary.h"

class SystemAPI : public DynamicLinkLibrary {
  public:
    using InitFn = std::int32_t(DOVOZIR_STDCALL*)();
    using BlockFn = std::int32_t(DOVOZIR_STDCALL*)(void* buffer, std::uint16_t* length);

    explicit SystemAPI(const char* libraryName);
    ~SystemAPI();

    std::int32_t GetSlotConfiguration(void* buffer, std::uint16_t* length) const;
    std::int32_t GetSystemConfiguration(void* buffer, std::uint16_t* length) const;
    std::int32_t GetAdapterAddress(void* buffer, std::uint16_t* length) const;
    std::int32_t GetPOSConfiguration(void* buffer, std::uint16_t* length) const;
    std::int32_t GetPhysSlotConfig(void* buffer, std::uint16_t* length) const;

    std::int32_t initResult() const { return initResult_; }

  private:
    std::int32_t call(BlockFn fn, void* buffer, std::uint16_t* length) const;

    std::int32_t initResult_ = 0;
    InitFn init_ = nullptr;
    InitFn close_ = nullptr;
    BlockFn getSlotConfiguration_ = nullptr;
    BlockFn getSystemConfiguration_ = nullptr;
    BlockFn getAdapterAddress_ = nullptr;
    BlockFn getPOSConfiguration_ = nullptr;
    BlockFn getPhysSlotConfig_ = nullptr;
};

// The one binding, the first of the library's static objects.
extern SystemAPI systemAPI;
