// The texts of the host's reports: numbers in hexadecimal with a fixed number of digits,
// dumps of byte buffers, and printf-style sentences of numbers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>

namespace host {

// "0x" and `digits` lower-case hexadecimal digits, zero-filled (the case lspci writes).
std::string hex(std::uint32_t value, int digits = 8);

// Lines of 16 bytes: the offset, the bytes in hexadecimal, the printable characters; a run
// of lines equal to the one before them is one line "*". Each line starts with `indent`.
void hexDump(const std::uint8_t* data, std::size_t size, std::ostream& out,
             const std::string& indent = "  ");

// The bytes as one string of hexadecimal digit pairs separated by blanks.
std::string hexBytes(const std::uint8_t* data, std::size_t size);

// A text from the machine (a firmware designation, an adapter.dat line, a library
// description) made fit for one line of a report: blanks at either end dropped, every
// control byte and DEL written as \xNN, so that a 0x0a cannot split a line nor an escape
// sequence reach a terminal. The bag and the packets keep the bytes as they are.
std::string readableText(const std::string& text);
// The same, appended to `out` (for lines built of many texts).
void appendReadableText(std::string& out, const std::string& text);

// `pattern` (printf conversions of unsigned long long: %llu, %llX, ...) with up to three
// numbers, cut at 199 characters.
std::string format(const char* pattern, unsigned long long a, unsigned long long b = 0,
                   unsigned long long c = 0);

}  // namespace host
