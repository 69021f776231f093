// The environment variables the providers read, read from the process environment each time
// (on Windows with GetEnvironmentVariableA, which sees what SetEnvironmentVariableA set).
#pragma once

#include <optional>
#include <string>

namespace machine {

// The value of `name`; null when it is not set or empty.
std::optional<std::string> environmentValue(const char* name);

}  // namespace machine
