// A child program for the message-library tests: Str(messageId) as the library's own code
// uses it, in a process of its own, so that a missing message library can end it and the
// loading can be watched from a clean start.
//
//   message_helper text <id> <file>   writes the text of message <id> to <file>; exits 0
//   message_helper once <id>          asks twice for message <id>, which must not exist,
//                                     and checks that the first ask loaded the library and
//                                     the second did not load it again; exits 0 if so
//
// Exit status 99 comes from the library itself when the message library is missing.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "framework/Str.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace {

enum Status {
    kOk = 0,
    kUsage = 1,
    kLoadedTooEarly = 2,
    kUnexpectedText = 3,
    kLoadedMoreThanOnce = 4,
    kNotLoaded = 5,
    kCannotWrite = 6,
};

#if defined(_WIN32)
bool messageLibraryLoaded() {
    return GetModuleHandleA("KOVMSG32.DLL") != nullptr;
}
// Drops one reference to the message library.
void dropReference() {
    FreeLibrary(GetModuleHandleA("KOVMSG32.DLL"));
}
#else
bool messageLibraryLoaded() {
    void* h = dlopen("libkovmsg32.so", RTLD_NOW | RTLD_NOLOAD);
    if (h) dlclose(h);
    return h != nullptr;
}
void dropReference() {
    void* h = dlopen("libkovmsg32.so", RTLD_NOW | RTLD_NOLOAD);
    if (!h) return;
    dlclose(h);
    dlclose(h);
}
#endif

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "text") == 0) {
        Str text(static_cast<std::uint32_t>(std::strtoul(argv[2], nullptr, 10)));
        std::ofstream out(argv[3], std::ios::binary);
        out << text.c_str();
        return out.flush() ? kOk : kCannotWrite;
    }
    if (argc == 3 && std::strcmp(argv[1], "once") == 0) {
        auto id = static_cast<std::uint32_t>(std::strtoul(argv[2], nullptr, 10));
        // Loaded on the first use of a text, not before.
        if (messageLibraryLoaded()) return kLoadedTooEarly;
        Str first(id);
        if (!messageLibraryLoaded()) return kNotLoaded;
        Str second(id);
        if (first.text() || second.text() || first.capacity() || second.capacity())
            return kUnexpectedText;
        // With one reference taken by the library, dropping one unloads it.
        dropReference();
        return messageLibraryLoaded() ? kLoadedMoreThanOnce : kOk;
    }
    std::fprintf(stderr, "usage: message_helper text <id> <file> | once <id>\n");
    return kUsage;
}
