// A run-time library loaded by the host by its path: the library under test, or a
// companion of it.
#pragma once

#include <string>

namespace host {

// A run-time library loaded by the host. Closing it unloads it (and runs its static
// destructors), so the owner decides when that happens.
class Module {
  public:
    Module() = default;
    ~Module();
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;
    Module(Module&& other) noexcept;
    Module& operator=(Module&& other) noexcept;

    // Loads the library at `path`; on failure returns an empty module and sets `error` to
    // the system's reason.
    static Module load(const std::string& path, std::string& error);

    bool loaded() const { return handle_ != nullptr; }
    void* symbol(const char* name) const;
    void close();

  private:
    void* handle_ = nullptr;
};

}  // namespace host
