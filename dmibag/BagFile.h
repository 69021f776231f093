// A keyed record store kept in one file: records of any length under 32-bit keys, an index
// of fixed-size blocks in a chain, first-fit reuse of freed space, and compaction.
//
// File format, all fields unsigned 32-bit little-endian, offsets absolute:
//   H+0 signature, H+4 magic 0xFE348911, H+8 entries per index block N, H+12 first index
//   block (always H+16); index blocks of 4 + 12*N bytes: next, then N entries (key, data
//   offset, data length). An entry is a record (key != 0xFFFFFFFF, offset != 0), a free
//   extent (key 0xFFFFFFFF, offset != 0) or an empty slot (0xFFFFFFFF, 0, 0).
//
// Every file this store opens is checked whole at Open (BagFileCheck.h): a file whose
// structure is damaged is refused and never changed, so every later operation works on a
// sound index. The operations themselves still bound every chain walk and every transfer.
#pragma once

#include <cstdint>
#include <vector>

#include "contracts/BagFileFormat.h"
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
    // The keys of the records held under keys from `low` to `high`, in ascending order;
    // empty when the file cannot be opened.
    std::vector<std::uint32_t> Keys(std::uint32_t low, std::uint32_t high);

    // Observers (for tests and diagnostics).
    bool isOpen() const { return file_ != platform::kInvalidFile; }
    std::uint32_t openCount() const { return openCount_; }
    std::uint32_t entriesPerBlock() const { return entriesPerBlock_; }
    std::uint32_t deletionCount() const { return deletionCount_; }
    const char* path() const { return path_; }

    static constexpr std::uint32_t kMagic = bagformat::kMagic;
    static constexpr std::uint32_t kNoKey = bagformat::kNoKey;
    static constexpr std::uint32_t kHeaderSize = bagformat::kHeaderSize;
    static constexpr std::uint32_t kEntrySize = bagformat::kEntrySize;
    // Deletions through one object between two compactions.
    static constexpr std::uint32_t kCompactAfterDeletions = 100;

  private:
    class Lock;

    bool LoadIndexBlock(std::uint32_t offset);
    bool StoreIndexBlock();
    void Abort();
    bool FindEntry(std::uint32_t keyLow, std::uint32_t keyHigh, std::uint32_t offsetLow,
                   std::uint32_t offsetHigh, std::uint32_t minimumLength);
    void Rewind();
    bool InitIndexBlock(std::uint32_t offset);
    std::uint32_t Allocate(std::uint32_t length);

    bool OpenExisting(platform::FileHandle handle);
    bool CreateNew();
    bool NewFileIsPossible() const;
    // The open file is shorter than a new file and holds only the first bytes of one.
    bool IsInterruptedCreation();
    // Writes the header and the first index block of a new file over the open one.
    bool InitialiseNew();
    bool AllocateBlockBuffer();
    void ReleaseBlockBuffer();
    // Upper bound on the number of index blocks the open file can hold; a chain walk that
    // takes more steps loops.
    std::uint32_t ChainStepLimit() const;
    void CompactOpened();

    std::uint32_t EntryKey(std::uint32_t i) const;
    std::uint32_t EntryOffset(std::uint32_t i) const;
    std::uint32_t EntryLength(std::uint32_t i) const;
    void SetEntry(std::uint32_t i, std::uint32_t key, std::uint32_t offset, std::uint32_t length);
    std::uint32_t BlockNext() const;
    void SetBlockNext(std::uint32_t next);

    // State.
    std::uint32_t headerOffset_;
    std::uint32_t firstIndexBlock_;
    char* path_ = nullptr;
    platform::FileHandle file_ = platform::kInvalidFile;
    MutexSemaphore mutex_;
    std::uint32_t openCount_ = 0;
    std::uint32_t entriesPerBlock_ = 0;
    std::uint32_t maximumFileSize_;
    unsigned char* blockBuffer_ = nullptr;
    std::uint32_t loadedBlock_ = 0;
    std::uint32_t blockLength_ = 0;
    std::uint32_t cursor_ = 0;
    std::uint32_t signature_;
    std::uint32_t entriesForNewFile_;
    bool readOnly_;
    std::uint32_t deletionCount_ = 0;
    // The file could not be opened because another opener held it (or access was denied):
    // every later operation fails at once.
    bool refused_ = false;
};
