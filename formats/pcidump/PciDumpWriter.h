// The text of a PCI dump (formats/pcidump/PciDump.h) of functions, as `lspci -D -xxx` prints
// it: what `--record` writes on Linux and what the dump reader reads back to the same
// functions. Each function is a line naming it (its domain always given), its class and its
// vendor and device IDs, then its bytes 16 a line after their offset, and a blank line.
#pragma once

#include <string>
#include <vector>

#include "formats/pcidump/PciDump.h"

// The dump has whole lines only: bytes past a function's last whole line of 16 are not
// written, and a function with fewer than 16 bytes is left out. Buses above 0xff have no
// place in the text.
std::string pciDumpText(const std::vector<PciDumpFunction>& functions);
