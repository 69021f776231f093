// Building eisacfg.dat from a plain text list.
//
// The list has one product per line: the seven-character identifier (three letters and four
// hexadecimal digits), blanks, and the description up to the end of the line. Blank lines
// and lines whose first non-blank character is '#' are skipped. Letters and digits may be
// given in either case; the file holds them in upper case, as the EISA gatherer writes them.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace eisacfgtool {

struct ProductEntry {
    std::string id;  // upper case, seven characters
    std::string description;
    std::size_t line = 0;
};

// Parses the list `text` read from `fileName`. On bad input returns false and sets `error`
// to a message of the form "<fileName>:<line>: <what is wrong>".
bool parseList(const std::string& text, const std::string& fileName,
               std::vector<ProductEntry>& entries, std::string& error);

// The bytes of eisacfg.dat holding `entries` in their order.
std::string buildFile(const std::vector<ProductEntry>& entries);

}  // namespace eisacfgtool
