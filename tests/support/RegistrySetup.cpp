/*
 * Implements the same three registry states twice. On Windows they are made in the real registry,
 * and the destructor deletes the keys this object counts as its own. Elsewhere each state is a
 * complete .reg file, rewritten on each change and named by an environment variable. Both versions
 * start without the key.
 */
#include "tests/support/RegistrySetup.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace testsupport {

#if defined(_WIN32)

namespace {
constexpr const char* kQxr = "SOFTWARE\\QXR";
constexpr const char* kPvl = "SOFTWARE\\QXR\\PVL";
constexpr const char* kParameters = "SOFTWARE\\QXR\\PVL\\Parameters";

bool keyExists(const char* path) {
    HKEY k = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &k) != ERROR_SUCCESS) return false;
    RegCloseKey(k);
    return true;
}
}  // namespace

RegistrySetup::RegistrySetup() {
    // A key left behind by an earlier run that was killed is ours to clear.
    createdQxr_ = !keyExists(kQxr);
    // The parents must be checked before ensureKey runs, because RegCreateKeyExA also creates
    // missing keys along the path; the destructor deletes only parents that were absent here.
    createdPvl_ = !keyExists(kPvl);
    createdParameters_ = true;
    noKey();
}

RegistrySetup::~RegistrySetup() {
    removeOurKeys();
}

bool RegistrySetup::ensureKey() {
    HKEY k = nullptr;
    DWORD disposition = 0;
    LONG r = RegCreateKeyExA(HKEY_LOCAL_MACHINE, kParameters, 0, nullptr, 0, KEY_ALL_ACCESS,
                             nullptr, &k, &disposition);
    if (r != ERROR_SUCCESS) {
        error_ = "RegCreateKeyExA failed: " + std::to_string(r);
        return false;
    }
    // The key may already exist with a value from an earlier setValue, so the value is dropped;
    // keyWithoutValue relies on this. Having none to delete is no error.
    RegDeleteValueA(k, "DMIPATH");
    RegCloseKey(k);
    return true;
}

void RegistrySetup::removeOurKeys() {
    // Deepest key first, since RegDeleteKeyA refuses a key that still has subkeys.
    if (createdParameters_) RegDeleteKeyA(HKEY_LOCAL_MACHINE, kParameters);
    if (createdPvl_) RegDeleteKeyA(HKEY_LOCAL_MACHINE, kPvl);
    if (createdQxr_) RegDeleteKeyA(HKEY_LOCAL_MACHINE, kQxr);
}

bool RegistrySetup::setValue(const std::string& dmiPath) {
    if (!ensureKey()) return false;
    HKEY k = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kParameters, 0, KEY_SET_VALUE, &k) != ERROR_SUCCESS) {
        error_ = "RegOpenKeyExA failed";
        return false;
    }
    // The size of a REG_SZ value includes the terminating null, hence the + 1.
    LONG r = RegSetValueExA(k, "DMIPATH", 0, REG_SZ, reinterpret_cast<const BYTE*>(dmiPath.c_str()),
                            static_cast<DWORD>(dmiPath.size() + 1));
    RegCloseKey(k);
    if (r != ERROR_SUCCESS) error_ = "RegSetValueExA failed: " + std::to_string(r);
    return r == ERROR_SUCCESS;
}

bool RegistrySetup::keyWithoutValue() {
    return ensureKey();
}

bool RegistrySetup::noKey() {
    // The result is ignored because a key that was never there is fine; the check below decides.
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, kParameters);
    if (keyExists(kParameters)) {
        error_ = "the key cannot be removed";
        return false;
    }
    return true;
}

#else

RegistrySetup::RegistrySetup() {
    noKey();
}
RegistrySetup::~RegistrySetup() = default;

void RegistrySetup::writeReg(const std::string& body) {
    const std::string path = dir_.file("registry.reg");
    testsupport::writeFile(path, "Windows Registry Editor Version 5.00\r\n\r\n" + body);
    env_.reset();
    env_.emplace("DOVOZIR_REGISTRY", path);
}

namespace {
// Backslashes and quotes need a backslash before them in a .reg string: C:\dmi is written C:\\dmi.
std::string escaped(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (c == '\\' || c == '"') out.push_back('\\');
        out.push_back(c);
    }
    return out;
}
}  // namespace

bool RegistrySetup::setValue(const std::string& dmiPath) {
    writeReg("[HKEY_LOCAL_MACHINE\\SOFTWARE\\QXR\\PVL\\Parameters]\r\n\"DMIPATH\"=\"" +
             escaped(dmiPath) + "\"\r\n");
    return true;
}

bool RegistrySetup::keyWithoutValue() {
    // An unrelated value fills the key, so it exists while DMIPATH does not.
    writeReg("[HKEY_LOCAL_MACHINE\\SOFTWARE\\QXR\\PVL\\Parameters]\r\n\"Other\"=\"x\"\r\n");
    return true;
}

bool RegistrySetup::noKey() {
    // Only the parent key is listed, which leaves Parameters missing.
    writeReg("[HKEY_LOCAL_MACHINE\\SOFTWARE\\QXR\\PVL]\r\n");
    return true;
}

#endif

}  // namespace testsupport
