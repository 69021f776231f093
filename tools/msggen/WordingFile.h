// Our own wording: the texts of the fixed messages and the names of vendors and
// manufacturers that the naming databases do not know (or that we word differently).
//
// One entry per line, the key, a tab, the text; empty lines and lines that start with '#'
// are skipped. Keys:
//   1016          a message number (decimal): the text of that fixed message
//   pci 1085      a PCI vendor ID (hexadecimal): the vendor's name
//   eisa ACN      a three-letter EISA manufacturer code: the manufacturer's name
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace msggen {

struct Wording {
    std::map<std::uint16_t, std::string> messages;
    std::map<std::uint16_t, std::string> pciVendors;
    std::map<std::string, std::string> eisaMakers;
};

// Reads a wording file. False, with a reason in `error`, when the file cannot be read or a
// line is malformed or repeats a key.
bool readWording(const std::string& path, Wording& wording, std::string& error);

}  // namespace msggen
