#include "platform/DynamicLinkLibrary.h"

#include <cstring>

#include "platform/Platform.h"

DynamicLinkLibrary::DynamicLinkLibrary(const char* libraryName) {
    if (libraryName) {
        std::size_t n = std::strlen(libraryName) + 1;
        libraryName_ = new char[n];
        std::memcpy(libraryName_, libraryName, n);
        load();
    }
}

DynamicLinkLibrary::~DynamicLinkLibrary() {
    delete[] libraryName_;
    // Released once, whatever the reference count says.
    if (module_ && ownsModule_ == 1) platform::freeLibrary(module_);
}

std::int32_t DynamicLinkLibrary::load() {
    if (module_) {
        ++referenceCount_;
        return 1;
    }
    module_ = platform::loadLibrary(libraryName_, true);
    if (!module_) {
        referenceCount_ = 0;
        ownsModule_ = 0;
        return 0;
    }
    ownsModule_ = 1;
    referenceCount_ = 1;
    return 1;
}

void* DynamicLinkLibrary::procAddress(const char* name) const {
    if (!module_) return nullptr;
    return platform::libraryProc(module_, name);
}
