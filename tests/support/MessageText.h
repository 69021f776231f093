// Message texts for the tests, read from the built message library (KOVMSG32 beside the test
// programs) by message number, without the library's Str.
#pragma once

#include <cstdint>
#include <string>

namespace testsupport {

// The text of message `id`; "" (and a test failure) when the message library is missing.
std::string messageText(std::uint32_t id);

}  // namespace testsupport
