#include "framework/MessageLibrary.h"

#include "platform/Platform.h"

namespace messages {

namespace {
platform::Module messageModule = nullptr;
bool loaded = false;

void loadMessageLibrary() {
    // Found in the trusted folders of platform::loadLibrary; the error mode is left alone.
    messageModule = platform::loadLibrary("KOVMSG32.DLL", false);
    if (!messageModule) platform::exitProcess(kExitNoMessageLibrary);
    loaded = true;
}
}  // namespace

int loadText(std::uint32_t id, char* buffer, int size, void* module) {
    if (!module) {
        if (!loaded) loadMessageLibrary();
        module = messageModule;
    }
    return platform::loadMessageString(module, id, buffer, size);
}

void release() {
    if (messageModule) platform::freeLibrary(messageModule);
    messageModule = nullptr;
    loaded = false;
}

}  // namespace messages
