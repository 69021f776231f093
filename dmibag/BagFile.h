// A keyed record store kept in one file: records of any length under 32-bit keys, an index
// of fixed-size blocks in a chain, first-fit reuse of freed space, and compaction.
#pragma once

#include <cstdint>

#include "dmibag/MutexSemaphore.h"
#include "platform/Platform.h"

class BagFile {
public:
    BagFile(const char* path, std::uint32_t headerOffset, std::uint32_t signature,
            std::uint32_t entriesPerBlockForNewFile, std::uint32_t maximumFileSize, bool readOnly,
            bool openNow);
    virtual ~BagFile();
    BagFile(const BagFile&) = delete;
    BagFile& operator=(const BagFile&) = delete;

    bool Open();
    bool Close();
    bool Exists(std::uint32_t key);
    // `length` in: the buffer's capacity; out: the stored record's full length (0: none).
    bool Read(std::uint32_t key, void* buffer, std::uint32_t& length);
    bool Write(std::uint32_t key, const void* data, std::uint32_t length);
    bool Delete(std::uint32_t key);
    void Compact();

    // The members are completed by the store's implementation.
};
