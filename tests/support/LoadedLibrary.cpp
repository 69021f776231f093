/*
 * Loads the module first and resolves its exports only if that worked; complete_ stays false after
 * a failed load, and error_ names each missing export.
 */
#include "tests/support/LoadedLibrary.h"

#include "tests/support/TestEnvironment.h"

namespace testsupport {

std::string LoadedLibrary::defaultPath() {
#if defined(_WIN32)
    return joinPath(binDir(), "dovozir.dll");
#else
    return joinPath(binDir(), "libdovozir.so");
#endif
}

LoadedLibrary::LoadedLibrary(const std::string& path) {
    module_ = host::Module::load(path, error_);
    if (!module_.loaded()) return;
    auto missing = host::findVuziExports(module_, exports_);
    complete_ = missing.empty();
    for (const auto& name : missing) error_ += "missing export " + name + "; ";
}

}  // namespace testsupport
