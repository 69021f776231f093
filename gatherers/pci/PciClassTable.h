// The PCI gatherer's built-in class text table: a function's base class and its key
// subClass * 256 + progIf against the message number of the class text.
#pragma once

#include <cstdint>

// The class message for `baseClass` and `key` (subClass * 256 + progIf); 0 when there is
// none. Base class 0 (built before class codes) and base classes 7 and above name the whole
// class whatever the key; base classes 1 to 6 name only the keys they list.
std::uint16_t pciClassMessage(std::uint16_t baseClass, std::uint16_t key);
