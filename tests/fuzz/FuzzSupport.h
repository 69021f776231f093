// What the fuzz targets share: a scratch folder that the process works in (the data files
// and the registry file live there; the bag lives in the memory file system), the stand-in
// providers' script setters, and a fault report that ends the run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "tests/fuzz/FuzzScript.h"

namespace fuzzsupport {

// Creates (with mkdtemp) and enters a fresh folder under the system's temporary folder,
// removed when the process exits, and points the library's registry at a file there whose
// DMIPATH is that folder. Returns the folder.
std::string enterScratchFolder(const char* target);

// The bag's path as the library forms it in the scratch folder.
std::string bagPath();

// Writes `size` bytes to `name` in the current folder.
void writeFile(const char* name, const void* data, std::size_t size);
// Copies a file of the source tree (e.g. "examples/adapter.dat") into the current folder.
void copySourceFile(const char* relative, const char* name);

// The script setter of a stand-in provider, loaded the way the library loads it.
FuzzSetScriptFn providerScript(const char* windowsName);

// A broken property: prints `what` and aborts, which the fuzzer reports as a crash.
[[noreturn]] void fail(const std::string& what);

}  // namespace fuzzsupport
