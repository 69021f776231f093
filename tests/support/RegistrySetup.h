// The registry value DMIPATH as the library reads it, set up for a test: on Linux a .reg
// file named by DOVOZIR_REGISTRY, on Windows (Wine) the real key
// HKEY_LOCAL_MACHINE\SOFTWARE\QXR\PVL\Parameters, written with RegCreateKeyExA and
// RegSetValueExA and removed again (with the keys above it that this object created).
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "tests/support/TestEnvironment.h"

namespace testsupport {

class RegistrySetup {
  public:
    RegistrySetup();  // starts with the key missing
    ~RegistrySetup();
    RegistrySetup(const RegistrySetup&) = delete;
    RegistrySetup& operator=(const RegistrySetup&) = delete;

    bool setValue(const std::string& dmiPath);  // the key with DMIPATH
    bool keyWithoutValue();                     // the key, no DMIPATH
    bool noKey();                               // no key
    const std::string& error() const { return error_; }

  private:
    std::string error_;
#if defined(_WIN32)
    bool createdQxr_ = false;
    bool createdPvl_ = false;
    bool createdParameters_ = false;
    bool ensureKey();
    void removeOurKeys();
#else
    testsupport::ScratchDir dir_{false};
    std::optional<testsupport::ScopedEnv> env_;
    void writeReg(const std::string& body);
#endif
};

}  // namespace testsupport
