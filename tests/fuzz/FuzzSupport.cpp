/*
 * Sets up the process-wide state that the fuzz targets run in and ends the run when one of them
 * finds a broken property. Entering the scratch folder comes first: it changes the current folder,
 * which the file helpers' relative names depend on, and it records the path that the bag's path
 * and the cleanup at exit use. Setup errors and broken properties share one exit, which aborts.
 */
#include "tests/fuzz/FuzzSupport.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "platform/Platform.h"

#ifndef DOVOZIR_SOURCE_DIR
#error "DOVOZIR_SOURCE_DIR names the source tree"
#endif

namespace fuzzsupport {

namespace {
// Empty until enterScratchFolder has succeeded. It holds one folder, so a second call would make
// the cleanup forget the first.
std::string scratch;

// The scratch folder goes when the process ends normally (libFuzzer's runs end with exit);
// a run that crashes leaves it for inspection beside its artifact.
void removeScratch() {
    if (scratch.empty()) return;
    std::error_code ec;
    // Step out first, since the process is working inside the folder about to be deleted.
    std::filesystem::current_path(std::filesystem::temp_directory_path(ec), ec);
    std::filesystem::remove_all(scratch, ec);
    scratch.clear();
}
}  // namespace

std::string enterScratchFolder(const char* target) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::path base = fs::temp_directory_path(ec);
    if (ec) base = "/tmp";
    // One folder per process, made by mkdtemp (a fresh, unguessable name, private to us):
    // parallel fuzzing jobs must not share data files.
    std::string pattern = (base / ("dovozir-fuzz-" + std::string(target) + "-XXXXXX")).string();
    // mkdtemp replaces the X's in place, so afterwards `pattern` holds the real folder name.
    if (!::mkdtemp(pattern.data())) fail("cannot make a scratch folder under " + base.string());
    fs::path dir = pattern;
    fs::current_path(dir);
    scratch = dir.string();
    std::atexit(removeScratch);
    const std::string reg = (dir / "registry.reg").string();
    std::ofstream out(reg, std::ios::binary);
    out << "Windows Registry Editor Version 5.00\r\n\r\n"
           "[HKEY_LOCAL_MACHINE\\SOFTWARE\\QXR\\PVL\\Parameters]\r\n"
           "\"DMIPATH\"=\""
        << scratch << "\"\r\n";
    // Closing flushes the text, so the file is complete before the environment names it.
    out.close();
    ::setenv("DOVOZIR_REGISTRY", reg.c_str(), 1);
    return scratch;
}

std::string bagPath() {
    return scratch + "/KOVRDMI.BAG";
}

void writeFile(const char* name, const void* data, std::size_t size) {
    // Truncating keeps the tail of a longer earlier input out of this one.
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
}

void copySourceFile(const char* relative, const char* name) {
    std::error_code ec;
    std::filesystem::copy_file(std::string(DOVOZIR_SOURCE_DIR) + "/" + relative, name,
                               std::filesystem::copy_options::overwrite_existing, ec);
    if (ec) fail(std::string("cannot copy ") + relative + ": " + ec.message());
}

FuzzSetScriptFn providerScript(const char* windowsName) {
    platform::Module m = platform::loadLibrary(windowsName, true);
    auto fn = reinterpret_cast<FuzzSetScriptFn>(platform::libraryProc(m, kFuzzSetScript));
    if (!fn) fail(std::string("the stand-in ") + windowsName + " is not beside the program");
    return fn;
}

void fail(const std::string& what) {
    std::fprintf(stderr, "PROPERTY BROKEN: %s\n", what.c_str());
    // abort need not flush streams, and it skips the atexit handlers, so the scratch folder stays.
    std::fflush(stderr);
    std::abort();
}

}  // namespace fuzzsupport
