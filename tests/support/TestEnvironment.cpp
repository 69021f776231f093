#include "tests/support/TestEnvironment.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace testsupport {

namespace {
// Under Wine the build machine's folders are seen through drive Z:.
std::string hostPath(const char* unixPath) {
#if defined(DOVOZIR_WINE_PATHS)
    std::string p = std::string("Z:") + unixPath;
    for (char& c : p)
        if (c == '/') c = '\\';
    return p;
#else
    return unixPath;
#endif
}
}  // namespace

std::string binDir() {
    return hostPath(DOVOZIR_TEST_BIN_DIR);
}
std::string sourceDir() {
    return hostPath(DOVOZIR_TEST_SOURCE_DIR);
}

std::string exampleMachinePath(const std::string& name) {
    return joinPath(joinPath(joinPath(sourceDir(), "examples"), "machines"), name);
}

std::string joinPath(const std::string& a, const std::string& b) {
#if defined(_WIN32)
    return a + "\\" + b;
#else
    return a + "/" + b;
#endif
}

void setEnv(const std::string& name, const std::string& value) {
#if defined(_WIN32)
    // Both the process environment (what providers read) and the C runtime's copy.
    SetEnvironmentVariableA(name.c_str(), value.c_str());
    _putenv_s(name.c_str(), value.c_str());
#else
    ::setenv(name.c_str(), value.c_str(), 1);
#endif
}

void unsetEnv(const std::string& name) {
#if defined(_WIN32)
    SetEnvironmentVariableA(name.c_str(), nullptr);
    _putenv_s(name.c_str(), "");
#else
    ::unsetenv(name.c_str());
#endif
}

std::string currentDirectory() {
    return fs::current_path().string();
}

bool changeDirectory(const std::string& dir) {
    std::error_code ec;
    fs::current_path(dir, ec);
    return !ec;
}

void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

bool fileExists(const std::string& path) {
    std::error_code ec;
    return fs::exists(path, ec);
}

bool copyFile(const std::string& from, const std::string& to) {
    std::error_code ec;
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
    return !ec;
}

void removeFile(const std::string& path) {
    std::error_code ec;
    fs::remove(path, ec);
}

ScratchDir::ScratchDir(bool enter) {
#if defined(_WIN32)
    // No mkdtemp here: a random name, made with the exclusive create of a directory.
    std::random_device rd;
    std::mt19937_64 gen(rd());
    for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
        fs::path p =
            fs::temp_directory_path() / ("dovozir-test-" + std::to_string(gen() % 100000000));
        std::error_code ec;
        if (fs::create_directory(p, ec)) path_ = p.string();
    }
#else
    std::string pattern = (fs::temp_directory_path() / "dovozir-test-XXXXXX").string();
    if (::mkdtemp(pattern.data())) path_ = pattern;
#endif
    if (path_.empty()) {
        std::fprintf(stderr, "cannot make a scratch folder under %s\n",
                     fs::temp_directory_path().string().c_str());
        std::abort();
    }
    if (enter) {
        previous_ = currentDirectory();
        changeDirectory(path_);
    }
}

ScratchDir::~ScratchDir() {
    if (!previous_.empty()) changeDirectory(previous_);
    std::error_code ec;
    fs::remove_all(path_, ec);
}

ScopedEnv::ScopedEnv(std::string name, const std::string& value) : name_(std::move(name)) {
    const char* old = std::getenv(name_.c_str());
    had_ = old != nullptr;
    if (old) old_ = old;
    setEnv(name_, value);
}

ScopedEnv::~ScopedEnv() {
    if (had_)
        setEnv(name_, old_);
    else
        unsetEnv(name_);
}

ScopedUnset::ScopedUnset(std::string name) : name_(std::move(name)) {
    if (const char* v = std::getenv(name_.c_str())) old_ = v;
    unsetEnv(name_);
}

ScopedUnset::~ScopedUnset() {
    if (old_) setEnv(name_, *old_);
}

std::vector<std::string> readLines(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

}  // namespace testsupport
