// The library as its host sees it: a file loaded at run time and its fifteen exports, found
// by name.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/CallingConvention.h"
#include "host/system/HostModule.h"

namespace host {

struct VuziExports {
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

// Finds the fifteen exports in a loaded module; the names of those it lacks.
std::vector<std::string> findVuziExports(const Module& module, VuziExports& exports);

class VuziLibrary {
  public:
    // Loads the library file and finds every export. Returns false with `error` naming the
    // file and what is wrong: it cannot be loaded, or which exports it lacks.
    bool open(const std::string& path, std::string& error);
    // Unloads the library; the gatherers' static objects are destroyed.
    void close() { module_.close(); }

    const VuziExports& vuzi() const { return exports_; }
    void* symbol(const char* name) const { return module_.symbol(name); }
    const std::string& path() const { return path_; }

  private:
    Module module_;
    VuziExports exports_;
    std::string path_;
};

}  // namespace host
