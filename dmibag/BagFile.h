// A keyed record store kept in one file: records of any length under 32-bit keys, an index
// of fixed-size blocks in a chain, first-fit reuse of freed space, and compaction.
//
// File format, all fields unsigned 32-bit little-endian, offsets absolute:
//   H+0 signature, H+4 magic 0xFE348911, H+8 entries per index block N, H+12 first index
//   block (always H+16); index blocks of 4 + 12*N bytes: next, then N entries (key, data
//   offset, data length). An entry is a record (key != 0xFFFFFFFF, offset != 0), a free
//   extent (key 0xFFFFFFFF, offset != 0) or an empty slot (0xFFFFFFFF, 0, 0).
//
// Every file this store opens is checked whole at Open (BagFileCheck.h), or found to hold
// byte for byte the chain of a file the check found sound (below): a file whose structure
// is damaged is refused and never changed, so every later operation works on a sound index. The
// operations themselves still bound every chain walk and every transfer.
//
// While the file is open the whole index chain is held in memory: the file is held
// exclusively, so nobody else changes it, and lookups never read it. Every change is made
// to the copy first and then written out, each changed block once, every write followed by
// a flush: a changed record costs the write of its data, then of the index block that names
// it (further blocks only when they change too). The data goes to the disk before the entry
// that points to it, so that a machine going down in between finds the old record (or, when
// the new bytes replace the old ones in place, the old entry over them). A Write of exactly
// the bytes a record already holds changes nothing at all.
//
// No write leaves the index without an entry for a record that exists (other than the one a
// Write is replacing): an entry that moves is written to its new place first, flushed, and
// only then removed from the old. Compaction (MoveToTargets in BagFile.cpp) writes the kept
// blocks in chain order, first copying into a staging block (written, flushed, then linked
// at the chain's end) every record that a block write would otherwise leave unnamed; then the
// last block's next field unlinks the spare and staging blocks; then the file goes back to
// its size. A compaction that changes many blocks (records of lower keys than all the others
// shift every entry of the chain) stages every record that moves at once and writes the
// changed blocks with one flush, which is safe whichever of them the disk keeps. A new index
// block is written whole before the link that adds it. What a crash can leave (records named
// twice by identical entries, free extents over a block still linked or over other extents,
// staging blocks) the open repairs (BagFileRepair.h); tests/reliability/ForeignRecordsKillTest.cpp
// kills and cuts the power before every change, keeping all, none or some of the writes not
// yet flushed.
//
// Between two objects (each DMI call makes one) the chain the last one left stays in the
// process (BagChainMemo.h): an open that reads the file's chain back byte for byte as it was
// left, in a file of the same size, takes it with its record index, and knows whether
// compacting it would change anything, instead of checking and compacting anew.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "contracts/BagFileFormat.h"
#include "dmibag/BagFileCheck.h"
#include "dmibag/BagIndexBlock.h"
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
    // Something this object was asked to store may not be in the file: an open failed (the
    // file held past the wait, refused, not creatable) or a transfer failed since it was
    // constructed. Stays true for the object's life.
    bool faulted() const { return faulted_; }

    static constexpr std::uint32_t kMagic = bagformat::kMagic;
    static constexpr std::uint32_t kNoKey = bagformat::kNoKey;
    static constexpr std::uint32_t kHeaderSize = bagformat::kHeaderSize;
    static constexpr std::uint32_t kEntrySize = bagformat::kEntrySize;
    // Deletions through one object between two compactions.
    static constexpr std::uint32_t kCompactAfterDeletions = 100;
    // How long the first open waits for a file that another opener holds, and the longest
    // of the growing sleeps between two tries.
    static constexpr std::chrono::milliseconds kHeldWait{2000};
    static constexpr std::chrono::milliseconds kHeldPause{20};

  private:
    class Lock;

    // One index block as the file holds it (or is about to hold it).
    using IndexBlock = BagIndexBlock;
    // Entries are named by their place in the chain: block * N + entry.
    static constexpr std::uint32_t kNoEntry = 0xFFFFFFFFu;

    // Open's work: opens the file (waiting for a holder on the first open), creates it when
    // it is missing.
    bool OpenFile();
    void Abort();
    bool OpenExisting(platform::FileHandle handle);
    bool NewFileIsPossible() const;
    // The open file is shorter than a new file and holds only the first bytes of one.
    bool IsInterruptedCreation();
    // Writes the header and the first index block of a new file over the open one.
    bool InitialiseNew();
    // Takes the chain of the open file, as the check at Open read it, into memory.
    bool LoadChain(std::vector<bagcheck::ChainBlock>& blocks);
    // Takes what the process remembers of the file, when the file still holds exactly that
    // chain; false (nothing taken) otherwise.
    bool TakeKnownChain(std::uint32_t entriesPerBlock, std::uint32_t firstIndexBlock);
    // Leaves the chain, its records and what compaction found, for the next object to open
    // the file; only while the copy in memory is what the file holds.
    void KeepKnownChain();
    void ReleaseChain();
    void IndexRecords();

    std::uint32_t EntryKey(std::uint32_t entry) const;
    std::uint32_t EntryOffset(std::uint32_t entry) const;
    std::uint32_t EntryLength(std::uint32_t entry) const;
    void SetEntry(std::uint32_t entry, std::uint32_t key, std::uint32_t offset,
                  std::uint32_t length);
    // About to change a block of the file: keeps what the file holds.
    void Touch(IndexBlock& block);
    // The block holds bytes the file does not hold yet.
    static bool Differs(const IndexBlock& block);
    std::uint32_t EntryCount() const;
    std::uint32_t FindRecord(std::uint32_t key) const;
    void ForgetRecord(std::uint32_t key);
    void RememberRecord(std::uint32_t key, std::uint32_t entry);
    // First in chain order: a free extent of at least `length` bytes; an empty slot. Both
    // begin at the first entry that is not a record: in a bag of many records (compacted, they
    // come first) a write does not look at every entry.
    std::uint32_t FindExtent(std::uint32_t length);
    std::uint32_t FindEmptySlot();
    std::uint32_t FirstVacant();
    // A data area of `length` bytes, first fit or at the end of the file; 0 = failure.
    std::uint32_t Allocate(std::uint32_t length);

    // Writes one block and flushes; a failure aborts.
    bool StoreBlock(std::size_t block);
    bool StoreBytes(std::uint32_t offset, const unsigned char* bytes);
    // Writes every changed block in chain order.
    bool StoreChanged();
    bool SameBytes(std::uint32_t entry, const void* data, std::uint32_t length);
    bool WriteOpened(std::uint32_t key, const void* data, std::uint32_t length);
    void CompactOpened();
    // Writes the kept blocks' new contents so that a crash at any write leaves every record
    // named; `size` is the file's size before (see BagFile.cpp). False when it aborted.
    bool MoveToTargets(const std::vector<std::vector<unsigned char>>& targets, std::uint32_t size);
    // Its two ways (BagFile.cpp): each changed block written and flushed in turn, or every
    // record that moves staged first and the changed blocks flushed together.
    bool MoveInTurn(const std::vector<std::vector<unsigned char>>& targets, std::uint32_t size);
    bool MoveStaged(const std::vector<std::vector<unsigned char>>& targets, std::uint32_t size);
    // More changed blocks than this: a compaction is staged.
    static constexpr std::size_t kStagedFrom = 4;

    // State.
    std::uint32_t headerOffset_;
    std::uint32_t firstIndexBlock_;
    char* path_ = nullptr;
    platform::FileHandle file_ = platform::kInvalidFile;
    MutexSemaphore mutex_;
    std::uint32_t openCount_ = 0;
    std::uint32_t entriesPerBlock_ = 0;
    std::uint32_t maximumFileSize_;
    std::uint32_t blockLength_ = 0;
    std::uint32_t signature_;
    std::uint32_t entriesForNewFile_;
    bool readOnly_;
    std::uint32_t deletionCount_ = 0;
    // The file could not be opened because another opener held it past the wait (or it was
    // refused): every later operation fails at once.
    bool refused_ = false;
    // The file was opened once: a later reopen does not wait for a holder.
    bool openedOnce_ = false;
    bool faulted_ = false;
    // While open: the index chain in chain order, and where each record's entry is.
    std::vector<IndexBlock> chain_;
    // (key, entry), by key.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> records_;
    // Compacting the chain as it is now, in the file as long as it is now, would write
    // nothing and cut nothing (a compaction found so, and nothing changed since).
    bool compacted_ = false;
    // Every entry before this one is a record (kept by SetEntry, reset whenever blocks are
    // replaced whole).
    std::uint32_t vacantFrom_ = 0;
};
