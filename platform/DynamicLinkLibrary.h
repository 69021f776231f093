// Owner of one run-time library loaded by its file name.
#pragma once

#include <cstdint>

class DynamicLinkLibrary {
  public:
    explicit DynamicLinkLibrary(const char* libraryName);
    ~DynamicLinkLibrary();
    DynamicLinkLibrary(const DynamicLinkLibrary&) = delete;
    DynamicLinkLibrary& operator=(const DynamicLinkLibrary&) = delete;

    // Loads the library, or adds a reference when it is loaded already. 1 on success.
    std::int32_t load();
    std::int32_t isLoaded() const { return module_ != nullptr; }
    void* procAddress(const char* name) const;
    std::int32_t referenceCount() const { return referenceCount_; }

  private:
    void* module_ = nullptr;
    char* libraryName_ = nullptr;
    std::int32_t ownsModule_ = 0;
    std::int32_t referenceCount_ = 0;
};
