// The library as the host sees it: loaded by file name at run time, its exports found by
// name. Tests that check behaviour through the exported functions use this, on Linux and,
// compiled for Windows, under Wine.
#pragma once

#include <cstdint>
#include <string>

#include "framework/CallingConvention.h"

namespace testsupport {

struct Exports {
    using IndexFn = std::int32_t(DOVOZIR_STDCALL*)(std::uint32_t);
    using FlagFn = std::int32_t(DOVOZIR_STDCALL*)(std::uint32_t, std::uint32_t, std::uint32_t,
                                                  std::uint32_t*);
    using MaskFn = std::int32_t(DOVOZIR_STDCALL*)(std::uint32_t, std::uint32_t);
    using VoidFn = void(DOVOZIR_STDCALL*)(std::uint32_t);
    using CountFn = std::int32_t(DOVOZIR_STDCALL*)();
    using NameFn = const char*(DOVOZIR_STDCALL*)(std::uint32_t);
    using UpdateFn = std::int32_t(DOVOZIR_STDCALL*)(std::uint32_t, const void*, std::uint32_t);
    using LenFn = std::uint32_t(DOVOZIR_STDCALL*)(std::uint32_t, const void*, std::uint32_t);
    using IdFn = std::uint32_t(DOVOZIR_STDCALL*)(std::uint32_t);
    using FillFn = std::int32_t(DOVOZIR_STDCALL*)(std::uint32_t, void*, const void*, std::uint32_t);
    using DmiFn = std::int32_t(DOVOZIR_STDCALL*)(std::uint32_t, std::uint32_t, std::uint32_t,
                                                 std::uint32_t);

    IndexFn Init = nullptr;
    FlagFn FlagDMIInits = nullptr;
    MaskFn DMIInit = nullptr;
    VoidFn Close = nullptr;
    CountFn NumGatherers = nullptr;
    NameFn Name = nullptr;
    UpdateFn Update = nullptr;
    FlagFn FlagDMIUpdates = nullptr;
    MaskFn DMIUpdate = nullptr;
    LenFn GetDataBufLen = nullptr;
    IdFn GetUniquePacketID = nullptr;
    FillFn FillDataBuf = nullptr;
    DmiFn FillDMIInfo = nullptr;
    VoidFn Print = nullptr;
    IndexFn FlagDMIRefresh = nullptr;
};

class LoadedLibrary {
  public:
    // Loads the library at `path` (default: the freshly built one); check ok() afterwards.
    explicit LoadedLibrary(const std::string& path = defaultPath());
    ~LoadedLibrary();
    LoadedLibrary(const LoadedLibrary&) = delete;
    LoadedLibrary& operator=(const LoadedLibrary&) = delete;

    bool ok() const { return module_ != nullptr && complete_; }
    const std::string& error() const { return error_; }
    const Exports& vuzi() const { return exports_; }
    void* symbol(const char* name) const;

    static std::string defaultPath();

  private:
    void* module_ = nullptr;
    bool complete_ = false;
    std::string error_;
    Exports exports_;
};

}  // namespace testsupport
