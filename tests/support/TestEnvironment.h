// Helpers for tests that set up the world around the library: a scratch folder that becomes
// the current directory, environment variables, files, paths to what the build made.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

// The folder of the built programs and libraries (build/<preset>/bin).
std::string binDir();
// The source tree's root (for examples/ and fixtures).
std::string sourceDir();
// An example machine file of the checkout: examples/machines/NAME.
std::string exampleMachinePath(const std::string& name);
// Joins with the platform's separator.
std::string joinPath(const std::string& a, const std::string& b);

void setEnv(const std::string& name, const std::string& value);
void unsetEnv(const std::string& name);

std::string currentDirectory();
bool changeDirectory(const std::string& dir);

void writeFile(const std::string& path, const std::string& bytes);
std::string readFile(const std::string& path);
bool fileExists(const std::string& path);
bool copyFile(const std::string& from, const std::string& to);
void removeFile(const std::string& path);

// A fresh empty folder under the system's temporary directory (made with mkdtemp where
// there is one), removed with its contents on destruction. With `enter` it is made the
// current directory for its lifetime.
class ScratchDir {
  public:
    explicit ScratchDir(bool enter = true);
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return joinPath(path_, name); }

  private:
    std::string path_;
    std::string previous_;
};

// Sets an environment variable for the lifetime of the object and restores it afterwards.
class ScopedEnv {
  public:
    ScopedEnv(std::string name, const std::string& value);
    ~ScopedEnv();

  private:
    std::string name_;
    std::string old_;
    bool had_;
};

// Leaves an environment variable unset for the lifetime of the object and restores it
// afterwards.
class ScopedUnset {
  public:
    explicit ScopedUnset(std::string name);
    ~ScopedUnset();
    ScopedUnset(const ScopedUnset&) = delete;
    ScopedUnset& operator=(const ScopedUnset&) = delete;

  private:
    std::string name_;
    std::optional<std::string> old_;
};

// The lines of a call trace file (KOV_TRACE).
std::vector<std::string> readLines(const std::string& path);

}  // namespace testsupport
