// The library as the host sees it: loaded by file name at run time, its exports found by
// name (with the reference host's own loader). Tests that check behaviour through the
// exported functions use this, on Linux and, compiled for Windows, under Wine. Any other
// run-time library (a provider) can be loaded with it too, for its symbols.
#pragma once

#include <string>

#include "host/system/HostModule.h"
#include "host/system/VuziLibrary.h"

namespace testsupport {

using Exports = host::VuziExports;

class LoadedLibrary {
  public:
    // Loads the library at `path` (default: the freshly built one); ok() says whether it
    // loaded and has all fifteen exports.
    explicit LoadedLibrary(const std::string& path = defaultPath());
    LoadedLibrary(const LoadedLibrary&) = delete;
    LoadedLibrary& operator=(const LoadedLibrary&) = delete;

    bool ok() const { return module_.loaded() && complete_; }
    const std::string& error() const { return error_; }
    const Exports& vuzi() const { return exports_; }
    void* symbol(const char* name) const { return module_.symbol(name); }

    static std::string defaultPath();

  private:
    host::Module module_;
    Exports exports_;
    bool complete_ = false;
    std::string error_;
};

}  // namespace testsupport
