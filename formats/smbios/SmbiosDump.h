// A recorded SMBIOS table: the file `dmidecode --dump-bin FILE` writes. It starts with the
// entry point as the firmware gave it, with the table's address changed to the file offset
// where the table follows (32): the 64-bit entry point "_SM3_" (24 bytes), the 32-bit one
// "_SM_" (31 bytes, its "_DMI_" part at offset 16) or the legacy "_DMI_" alone (15 bytes).
// The entry point's checksums must hold and the table must lie inside the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The variable that names a dump for the system-information provider to read.
inline constexpr const char* kSmbiosVariable = "KOV_SMBIOS";

// The largest dump read, 2 MiB: room for the largest table the firmware is read with (1 MiB)
// and its entry point.
inline constexpr std::uint64_t kMaxSmbiosDumpSize = 2u << 20;

// The structure table the dump holds; null with `error` set ("offset 0x5: ...") when the
// bytes are not such a dump.
std::optional<std::vector<std::uint8_t>> smbiosTableFromDump(const std::uint8_t* data,
                                                             std::size_t size, std::string& error);

// Reads the dump at `path` (a regular file of at most kMaxSmbiosDumpSize bytes); null with
// `error` set (the words that follow the file's name: "does not exist", "offset 0x5: ...")
// when it cannot be read or is not such a dump.
std::optional<std::vector<std::uint8_t>> readSmbiosDump(const std::string& path,
                                                        std::string& error);

// Reads the dump at `path` (a regular file of at most kMaxSmbiosDumpSize bytes). On failure writes
// one line to standard error, prefixed with `provider` and naming the file and the offset, and
// returns null.
std::optional<std::vector<std::uint8_t>> loadSmbiosDump(const std::string& path,
                                                        const char* provider);
