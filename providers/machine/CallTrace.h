// The call trace: when KOV_TRACE names a file, every provider call appends one line to it,
// the entry point's name first, so that tests can see what was called and in which order.
#pragma once

#include <string>

namespace machine {

inline constexpr const char* kTraceVariable = "KOV_TRACE";

// Appends `line` and a newline to the trace file, if there is one.
void trace(const std::string& line);

// Whether there is a trace file: callers on a busy path build their lines only then.
bool tracing();

// "0x1F" style, for codes and masks in trace lines.
std::string hex(unsigned long long value);

}  // namespace machine
