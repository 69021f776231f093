// The value of one hexadecimal digit, for every reader of text that holds hex numbers
// (machine files, dumps, recordings, the naming databases, the description file).
#pragma once

namespace hexdigit {

// 0-15 for '0'-'9', 'a'-'f' and 'A'-'F'; -1 for anything else (end of file included).
constexpr int value(int c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace hexdigit
