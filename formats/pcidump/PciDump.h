// A recorded PCI configuration space: the text `lspci -x` (or -xxx, -xxxx) prints. Each
// function starts with a line "BB:DD.F ..." or "DDDD:BB:DD.F ..." (the rest of the line is
// its description and is not read), followed by lines of 16 bytes in hexadecimal, each
// after its offset ("00: 86 80 57 0d ..."), the offsets counting up by 16 from 0. Blank
// lines separate functions; indented lines (what `lspci -v` adds) are skipped. The
// hardware-access provider keeps domain 0 only, as the live source sees it: functions of
// other domains are checked and left out of its PciSpace; the host lists them all. A bus
// exists when the dump lists a function on it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "formats/machine/HardwareAccess.h"

// The variable that names a dump for the hardware-access provider to read.
inline constexpr const char* kPciDumpVariable = "KOV_PCI_DUMP";

// The largest dump read, 16 MiB: `lspci -xxxx` of some 1,300 functions.
inline constexpr std::uint64_t kMaxPciDumpSize = 16u << 20;

// The most functions a dump may list, in all its domains: the functions of one PCI segment,
// far more than a machine holds. Each function the host lists costs it some 800 bytes
// however short its lines, so without this a 16 MiB dump of one-line functions would take
// fifty times its size.
inline constexpr std::size_t kMaxPciDumpFunctions = 65536;

// One function of a dump, of any PCI domain, with its bytes (at most 256).
struct PciDumpFunction {
    std::uint32_t domain = 0;
    machine::PciAddress address;
    machine::Bytes config;
};

// Every function of the dump, of every domain, in domain, bus, device, function order; null
// with `error` set ("line 7: ...") when the text is not such a dump.
std::optional<std::vector<PciDumpFunction>> parsePciDumpDomains(const std::string& text,
                                                                std::string& error);
std::optional<std::vector<PciDumpFunction>> readPciDumpDomains(const std::string& path,
                                                               std::string& error);

// The functions of domain 0 with their bytes (at most 256 each, what the device delivers);
// null with `error` set ("line 7: ...") when the text is not such a dump.
std::optional<machine::PciSpace> parsePciDump(const std::string& text, std::string& error);

// Reads the dump at `path` (a regular file of at most kMaxPciDumpSize bytes); null with
// `error` set (the words that follow the file's name: "does not exist", "line 7: ...")
// when it cannot be read or is not such a dump.
std::optional<machine::PciSpace> readPciDump(const std::string& path, std::string& error);

// Reads the dump at `path` (a regular file of at most kMaxPciDumpSize bytes). On failure writes one
// line to standard error, prefixed with `provider` and naming the file and the line (unless
// `provider` is null), and returns null.
std::optional<machine::PciSpace> loadPciDump(const std::string& path, const char* provider);
