// The device's one request, IOCTL_HWACCESS_QUERY: a 12-byte request (kind, bus, slot) and a
// reply in the caller's buffer. PCI: a 4-byte length and that many configuration bytes
// (0: no bus, 2: no function). EISA: the 16-byte header and the function blocks, as far as
// the buffer has room. Nothing is written past the output length the caller gave.
#pragma once

#include <cstdint>

#include "contracts/HardwareAccessQuery.h"
#include "providers/kovrdx/QuerySource.h"

// DeviceIoControl's meaning: true on success, `returned` the bytes written.
bool answerQuery(const QuerySource& source, std::uint32_t code, const void* input,
                 std::uint32_t inputLength, void* output, std::uint32_t outputLength,
                 std::uint32_t& returned);
