/*
 * Reads message texts directly from the built message library, loaded on the first call and shared
 * by later ones.
 */
#include "tests/support/MessageText.h"

#include <gtest/gtest.h>

#include "framework/MessageLibrary.h"
#include "platform/Platform.h"
#include "tests/support/TestEnvironment.h"

namespace testsupport {

std::string messageText(std::uint32_t id) {
    // A failed load is kept as well, so each later call reports the failure again.
    static platform::Module module =
        platform::loadLibrary(joinPath(binDir(), "KOVMSG32.DLL").c_str(), true);
    if (!module) {
        ADD_FAILURE() << "the message library is not in " << binDir();
        return "";
    }
    char text[256] = {};
    int n = messages::loadText(id, text, sizeof text, module);
    return std::string(text, n > 0 ? static_cast<std::size_t>(n) : 0);
}

}  // namespace testsupport
