#include "dmibag/BagFile.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <unordered_set>
#include <vector>

#include "base/ByteOrder.h"
#include "dmibag/BagFileCheck.h"
#include "dmibag/BagFileRepair.h"

// Every operation, public or private, holds the object's mutex for its whole length; nested
// calls acquire it again (it is recursive). Without a mutex the operations run unguarded.
class BagFile::Lock {
  public:
    explicit Lock(MutexSemaphore& m) : m_(m), held_(m.Acquire()) {}
    ~Lock() {
        if (held_) m_.Release();
    }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

  private:
    MutexSemaphore& m_;
    bool held_;
};

namespace {
constexpr std::uint32_t kAnyOffset = 0xFFFFFFFFu;
}

// ----------------------------------------------------------------------------- lifetime

BagFile::BagFile(const char* path, std::uint32_t headerOffset, std::uint32_t signature,
                 std::uint32_t entriesPerBlockForNewFile, std::uint32_t maximumFileSize,
                 bool readOnly, bool openNow)
    : headerOffset_(headerOffset),
      firstIndexBlock_(0),
      mutex_(false),
      maximumFileSize_(maximumFileSize),
      signature_(signature),
      entriesForNewFile_(entriesPerBlockForNewFile),
      readOnly_(readOnly) {
    const char* p = path ? path : "";
    std::size_t n = std::strlen(p) + 1;
    path_ = new (std::nothrow) char[n];
    if (path_) std::memcpy(path_, p, n);
    if (openNow) {
        // The open made here stays until destruction.
        Open();
        if (!readOnly_) Compact();
    }
}

BagFile::~BagFile() {
    if (isOpen()) platform::closeFile(file_);
    file_ = platform::kInvalidFile;
    delete[] path_;
    ReleaseBlockBuffer();
}

// ----------------------------------------------------------------------------- entries

std::uint32_t BagFile::EntryKey(std::uint32_t i) const {
    return le::get32(blockBuffer_, 4 + kEntrySize * i);
}
std::uint32_t BagFile::EntryOffset(std::uint32_t i) const {
    return le::get32(blockBuffer_, 8 + kEntrySize * i);
}
std::uint32_t BagFile::EntryLength(std::uint32_t i) const {
    return le::get32(blockBuffer_, 12 + kEntrySize * i);
}
void BagFile::SetEntry(std::uint32_t i, std::uint32_t key, std::uint32_t offset,
                       std::uint32_t length) {
    le::put32(blockBuffer_, 4 + kEntrySize * i, key);
    le::put32(blockBuffer_, 8 + kEntrySize * i, offset);
    le::put32(blockBuffer_, 12 + kEntrySize * i, length);
}
std::uint32_t BagFile::BlockNext() const {
    return le::get32(blockBuffer_, 0);
}
void BagFile::SetBlockNext(std::uint32_t next) {
    le::put32(blockBuffer_, 0, next);
}

bool BagFile::AllocateBlockBuffer() {
    ReleaseBlockBuffer();
    blockBuffer_ = new (std::nothrow) unsigned char[blockLength_];
    if (!blockBuffer_) return false;
    std::memset(blockBuffer_, 0, blockLength_);
    return true;
}

void BagFile::ReleaseBlockBuffer() {
    delete[] blockBuffer_;
    blockBuffer_ = nullptr;
    loadedBlock_ = 0;
}

std::uint32_t BagFile::ChainStepLimit() const {
    std::uint32_t size = 0;
    if (!isOpen() || blockLength_ == 0 || !platform::fileSize(file_, size)) return 0;
    return size / blockLength_ + 1;
}

// ----------------------------------------------------------------------------- open, close

bool BagFile::Open() {
    Lock lock(mutex_);
    if (isOpen()) {
        ++openCount_;
        return true;
    }
    openCount_ = 0;
    // A file that another opener held stays lost to this object: no waiting and no retry,
    // so that a call that could not have the bag writes none of its rows, not the ones that
    // come after the holder let go.
    if (!path_ || refused_) return false;
    platform::FileHandle handle = platform::kInvalidFile;
    switch (platform::openExistingFile(path_, readOnly_, handle)) {
        case platform::OpenStatus::Opened:
            return OpenExisting(handle);
        case platform::OpenStatus::Missing:
            // Only a missing file is created; the read-only mode creates nothing.
            if (readOnly_) return false;
            if (CreateNew()) return true;
            // Created by another opener in the meantime, who holds it now.
            refused_ = platform::openExistingFile(path_, readOnly_, handle) ==
                       platform::OpenStatus::Failed;
            if (handle != platform::kInvalidFile) platform::closeFile(handle);
            return false;
        case platform::OpenStatus::Failed:
            refused_ = true;
            break;
    }
    return false;
}

bool BagFile::OpenExisting(platform::FileHandle handle) {
    file_ = handle;
    loadedBlock_ = 0;
    // A creation that stopped (a crash, a failed or short write) before the new file held
    // its header and first index block leaves a part of exactly those bytes; such a file
    // holds no record and is made anew, where it would otherwise be refused for good.
    if (!readOnly_ && IsInterruptedCreation()) return InitialiseNew();
    unsigned char header[kHeaderSize];
    std::uint32_t done = 0;
    if (!platform::readFileAt(file_, headerOffset_, header, kHeaderSize, done) ||
        done != kHeaderSize || le::get32(header, 4) != kMagic ||
        le::get32(header, 0) != signature_) {
        Abort();
        return false;
    }
    std::uint32_t n = le::get32(header, 8);
    std::uint32_t first = le::get32(header, 12);
    // A damaged or foreign structure is refused here, before anything is written; only the
    // traces that an interrupted compaction can leave are repaired first (read-write only).
    if (!bagcheck::fileIsSound(file_, headerOffset_, n, first) &&
        (readOnly_ || !bagrepair::repairInterruptedCompaction(file_, headerOffset_, n, first) ||
         !bagcheck::fileIsSound(file_, headerOffset_, n, first))) {
        Abort();
        return false;
    }
    firstIndexBlock_ = first;
    entriesPerBlock_ = n;
    blockLength_ = 4 + kEntrySize * n;
    if (!AllocateBlockBuffer() || !LoadIndexBlock(firstIndexBlock_)) {
        Abort();
        return false;
    }
    cursor_ = 0;
    openCount_ = 1;
    return true;
}

bool BagFile::NewFileIsPossible() const {
    // A new file whose first block could not be described is not created at all.
    const std::uint32_t n = entriesForNewFile_;
    if (n == 0 || n > bagcheck::kMaxEntriesPerBlock) return false;
    return static_cast<std::uint64_t>(headerOffset_) + kHeaderSize + 4 + 12ull * n <= 0xFFFFFFFFull;
}

bool BagFile::CreateNew() {
    if (!NewFileIsPossible()) return false;
    platform::FileHandle handle = platform::createNewFile(path_);
    if (handle == platform::kInvalidFile) return false;
    file_ = handle;
    loadedBlock_ = 0;
    return InitialiseNew();
}

bool BagFile::IsInterruptedCreation() {
    if (!NewFileIsPossible()) return false;
    const std::uint32_t n = entriesForNewFile_;
    const std::uint32_t fresh = headerOffset_ + kHeaderSize + 4 + kEntrySize * n;
    std::uint32_t size = 0;
    if (!platform::fileSize(file_, size) || size >= fresh) return false;
    // The bytes a new file gets, in the order InitialiseNew writes them: nothing before the
    // header offset, the header, the first block's next field and N empty slots.
    std::vector<unsigned char> expected(fresh, 0);
    unsigned char* h = expected.data() + headerOffset_;
    le::put32(h, 0, signature_);
    le::put32(h, 4, kMagic);
    le::put32(h, 8, n);
    le::put32(h, 12, headerOffset_ + kHeaderSize);
    for (std::uint32_t i = 0; i < n; ++i) le::put32(h, kHeaderSize + 4 + kEntrySize * i, kNoKey);
    std::vector<unsigned char> actual(size);
    std::uint32_t done = 0;
    if (size != 0 && (!platform::readFileAt(file_, 0, actual.data(), size, done) || done != size))
        return false;
    return std::equal(actual.begin(), actual.end(), expected.begin());
}

bool BagFile::InitialiseNew() {
    const std::uint32_t n = entriesForNewFile_;
    unsigned char header[kHeaderSize];
    le::put32(header, 0, signature_);
    le::put32(header, 4, kMagic);
    le::put32(header, 8, n);
    le::put32(header, 12, headerOffset_ + kHeaderSize);
    entriesPerBlock_ = n;
    firstIndexBlock_ = headerOffset_ + kHeaderSize;
    std::uint32_t done = 0;
    // A flush that fails may have lost the bytes it was to make durable: as a failed write.
    if (!platform::writeFileAt(file_, headerOffset_, header, kHeaderSize, done) ||
        done != kHeaderSize || !platform::flushFile(file_)) {
        Abort();
        return false;
    }
    blockLength_ = 4 + kEntrySize * n;
    if (!AllocateBlockBuffer() || !InitIndexBlock(firstIndexBlock_)) {
        Abort();
        return false;
    }
    openCount_ = 1;
    return true;
}

bool BagFile::Close() {
    Lock lock(mutex_);
    if (openCount_ == 0) return false;
    if (--openCount_ == 0) {
        if (isOpen()) platform::closeFile(file_);
        file_ = platform::kInvalidFile;
        ReleaseBlockBuffer();
    }
    return true;
}

void BagFile::Abort() {
    Lock lock(mutex_);
    if (isOpen()) platform::closeFile(file_);
    file_ = platform::kInvalidFile;
    // The block buffer is no longer trusted: a later Open rereads the first block.
    loadedBlock_ = 0;
}

// ----------------------------------------------------------------------------- index blocks

bool BagFile::LoadIndexBlock(std::uint32_t offset) {
    Lock lock(mutex_);
    if (!isOpen() || !blockBuffer_) return false;
    if (offset != 0 && offset == loadedBlock_) return true;
    loadedBlock_ = 0;
    std::uint32_t done = 0;
    // Blocks never lie before the first one (offset 0 included).
    if (offset < firstIndexBlock_ ||
        !platform::readFileAt(file_, offset, blockBuffer_, blockLength_, done) ||
        done != blockLength_) {
        Abort();
        return false;
    }
    loadedBlock_ = offset;
    return true;
}

bool BagFile::StoreIndexBlock() {
    Lock lock(mutex_);
    // With no block loaded there is no place to store it (never offset 0, the header's).
    if (!isOpen() || !blockBuffer_ || loadedBlock_ == 0) return false;
    std::uint32_t done = 0;
    // A flush that fails may have lost the block on its way to the disk; what the disk holds
    // is then no longer what this object believes, so it stops as after a failed write.
    if (!platform::writeFileAt(file_, loadedBlock_, blockBuffer_, blockLength_, done) ||
        done != blockLength_ || !platform::flushFile(file_)) {
        Abort();
        return false;
    }
    return true;
}

bool BagFile::InitIndexBlock(std::uint32_t offset) {
    Lock lock(mutex_);
    if (!blockBuffer_) return false;
    SetBlockNext(0);
    for (std::uint32_t i = 0; i < entriesPerBlock_; ++i) SetEntry(i, kNoKey, 0, 0);
    loadedBlock_ = offset;
    cursor_ = 0;
    return StoreIndexBlock();
}

void BagFile::Rewind() {
    Lock lock(mutex_);
    LoadIndexBlock(firstIndexBlock_);
    cursor_ = 0;
}

bool BagFile::FindEntry(std::uint32_t keyLow, std::uint32_t keyHigh, std::uint32_t offsetLow,
                        std::uint32_t offsetHigh, std::uint32_t minimumLength) {
    Lock lock(mutex_);
    if (!isOpen() || !blockBuffer_ || loadedBlock_ == 0) return false;
    const std::uint32_t limit = ChainStepLimit();
    std::uint32_t steps = 0;
    for (;;) {
        for (std::uint32_t i = cursor_; i < entriesPerBlock_; ++i) {
            std::uint32_t key = EntryKey(i);
            std::uint32_t offset = EntryOffset(i);
            if (keyLow <= key && key <= keyHigh && offsetLow <= offset && offset <= offsetHigh &&
                EntryLength(i) >= minimumLength) {
                cursor_ = i;
                return true;
            }
        }
        std::uint32_t next = BlockNext();
        if (next == 0) {
            cursor_ = entriesPerBlock_;
            return false;  // the last block stays loaded
        }
        if (++steps > limit) {
            // A chain that loops (Open refuses such files; this only guards the walk).
            Abort();
            return false;
        }
        if (!LoadIndexBlock(next)) {
            Abort();
            return false;
        }
        cursor_ = 0;
    }
}

// ----------------------------------------------------------------------------- allocation

std::uint32_t BagFile::Allocate(std::uint32_t length) {
    Lock lock(mutex_);
    Rewind();
    if (FindEntry(kNoKey, kNoKey, 1, kAnyOffset, length)) {
        // First fit in chain order.
        const std::uint32_t result = EntryOffset(cursor_);
        std::uint32_t offset = result + length;
        std::uint32_t remaining = EntryLength(cursor_) - length;
        if (remaining == 0) offset = 0;
        SetEntry(cursor_, kNoKey, offset, remaining);
        if (!StoreIndexBlock()) {
            Abort();
            return 0;
        }
        return result;
    }
    if (!isOpen()) return 0;
    std::uint32_t size = 0;
    if (!platform::fileSize(file_, size)) return 0;
    const std::uint64_t end = static_cast<std::uint64_t>(size) + length;
    // Computed in 64 bits: near 4 GB the sum must not wrap past the limit.
    if (end > maximumFileSize_ || end > 0xFFFFFFFFull) return 0;
    if (!platform::setFileSize(file_, static_cast<std::uint32_t>(end))) return 0;
    return size;
}

// ----------------------------------------------------------------------------- operations

bool BagFile::Exists(std::uint32_t key) {
    Lock lock(mutex_);
    if (key == kNoKey) return false;  // never a record's key: the search would find extents
    if (!Open()) return false;
    Rewind();
    bool found = FindEntry(key, key, 1, kAnyOffset, 0);
    Close();
    return found;
}

bool BagFile::Read(std::uint32_t key, void* buffer, std::uint32_t& length) {
    Lock lock(mutex_);
    const std::uint32_t capacity = length;
    if (key == kNoKey || !Open()) {
        length = 0;
        return false;
    }
    Rewind();
    if (!FindEntry(key, key, 1, kAnyOffset, 0)) {
        length = 0;
        Close();
        return false;
    }
    const std::uint32_t offset = EntryOffset(cursor_);
    const std::uint32_t stored = EntryLength(cursor_);
    length = stored;
    const std::uint32_t count = capacity < stored ? capacity : stored;
    if (buffer) {
        std::uint32_t done = 0;
        if (!platform::readFileAt(file_, offset, buffer, count, done) || done != count) {
            Abort();  // length keeps the stored length
            return false;
        }
    }
    Close();
    return true;
}

bool BagFile::Write(std::uint32_t key, const void* data, std::uint32_t length) {
    Lock lock(mutex_);
    if (readOnly_) return false;
    if (key == kNoKey) return false;  // can never be stored
    if (!data && length != 0) return false;
    if (!Open()) return false;

    Delete(key);  // the old data area becomes a free extent, available below

    const std::uint32_t dataOffset = Allocate(length);
    if (dataOffset == 0) {
        Abort();
        return false;
    }

    Rewind();
    if (!FindEntry(kNoKey, kNoKey, 0, 0, 0)) {
        // No empty slot: a new index block at the end of the chain.
        // The new block is written before the chain links to it: a crash or failure in
        // between leaves unused space, never a link to bytes that are not a block.
        const std::uint32_t blockOffset = Allocate(blockLength_);
        if (blockOffset == 0 || !InitIndexBlock(blockOffset) || !LoadIndexBlock(firstIndexBlock_)) {
            Abort();
            return false;
        }
        const std::uint32_t limit = ChainStepLimit();
        std::uint32_t steps = 0;
        while (BlockNext() != 0) {
            if (++steps > limit || !LoadIndexBlock(BlockNext())) {
                Abort();
                return false;
            }
        }
        SetBlockNext(blockOffset);
        if (!StoreIndexBlock() || !LoadIndexBlock(blockOffset)) {
            Abort();
            return false;
        }
        cursor_ = 0;
    }

    // The index entry is written before the data.
    SetEntry(cursor_, key, dataOffset, length);
    if (!StoreIndexBlock()) {
        Abort();
        return false;
    }
    std::uint32_t done = 0;
    if (!platform::writeFileAt(file_, dataOffset, data, length, done) || done != length ||
        !platform::flushFile(file_)) {
        Abort();
        return false;
    }
    Close();
    return true;
}

std::vector<std::uint32_t> BagFile::Keys(std::uint32_t low, std::uint32_t high) {
    Lock lock(mutex_);
    std::vector<std::uint32_t> keys;
    if (high == kNoKey) high = kNoKey - 1;  // 0xFFFFFFFF names free extents, never a record
    if (low > high || !Open()) return keys;
    Rewind();
    while (FindEntry(low, high, 1, kAnyOffset, 0)) {
        keys.push_back(EntryKey(cursor_));
        ++cursor_;
    }
    Close();
    std::sort(keys.begin(), keys.end());
    return keys;
}

bool BagFile::Delete(std::uint32_t key) {
    Lock lock(mutex_);
    // Deleting changes the file: refused in read-only mode. 0xFFFFFFFF names no record.
    if (readOnly_ || key == kNoKey) return false;
    if (!Open()) return false;
    Rewind();
    const bool found = FindEntry(key, key, 1, kAnyOffset, 0);
    if (found) {
        // Offset and length stay: the data area becomes a free extent.
        SetEntry(cursor_, kNoKey, EntryOffset(cursor_), EntryLength(cursor_));
        if (!StoreIndexBlock()) Abort();
        if (++deletionCount_ >= kCompactAfterDeletions) {
            deletionCount_ = 0;
            Compact();
        }
    }
    Close();
    return found;
}

// ----------------------------------------------------------------------------- compaction

namespace {

struct Entry {
    std::uint32_t key;
    std::uint32_t offset;
    std::uint32_t length;
};

// x before y: by key; for equal keys a non-zero offset before a zero one, lower offsets first.
bool before(const Entry& x, const Entry& y) {
    if (x.key != y.key) return x.key < y.key;
    return x.offset != 0 && (y.offset == 0 || y.offset > x.offset);
}

void siftDown(std::vector<Entry>& a, std::size_t root, std::size_t count) {
    for (;;) {
        std::size_t child = 2 * root + 1;
        if (child >= count) return;
        if (child + 1 < count && before(a[child], a[child + 1])) ++child;
        if (!before(a[root], a[child])) return;
        std::swap(a[root], a[child]);
        root = child;
    }
}

// Ascending heap sort: build a max-heap, then move the largest to the end, one at a time.
void heapSort(std::vector<Entry>& a) {
    const std::size_t n = a.size();
    if (n < 2) return;
    for (std::size_t start = n / 2; start-- > 0;) siftDown(a, start, n);
    for (std::size_t end = n - 1; end > 0; --end) {
        std::swap(a[0], a[end]);
        siftDown(a, 0, end);
    }
}

}  // namespace

void BagFile::Compact() {
    Lock lock(mutex_);
    if (readOnly_) return;
    if (!Open()) return;
    // The library lets no exception out: without memory for the copies nothing is changed.
    try {
        CompactOpened();
    } catch (...) {
    }
    Close();
}

void BagFile::CompactOpened() {
    const std::uint32_t n = entriesPerBlock_;
    const std::uint32_t blockLength = blockLength_;

    // 1. Every index block of the chain, in chain order, into memory copies.
    std::vector<std::uint32_t> offsets;  // offsets[l]: where copy l is stored
    std::vector<std::uint32_t> nexts;    // the copies' next fields
    std::vector<Entry> entries;          // all i*N entries in block and entry order
    const std::uint32_t limit = ChainStepLimit();
    std::unordered_set<std::uint32_t> visited;
    std::uint32_t offset = firstIndexBlock_;
    for (;;) {
        if (offsets.size() >= limit || !visited.insert(offset).second) return;  // loops
        if (!LoadIndexBlock(offset)) return;  // (Abort has closed the file)
        offsets.push_back(offset);
        nexts.push_back(BlockNext());
        for (std::uint32_t e = 0; e < n; ++e)
            entries.push_back({EntryKey(e), EntryOffset(e), EntryLength(e)});
        if (BlockNext() == 0) break;
        offset = BlockNext();
    }
    const std::size_t blocks = offsets.size();

    // 2. Drop spare blocks: every N + 1 entries of zero length free the last kept block.
    std::size_t kept = blocks;
    std::uint32_t zeroLength = 0;
    for (Entry& e : entries) {
        if (e.key != kNoKey || e.length != 0) continue;
        if (++zeroLength == n + 1) {
            zeroLength = 0;
            if (kept > 1) {
                e = {kNoKey, offsets[kept - 1], blockLength};
                nexts[kept - 2] = 0;
                --kept;
            }
        }
    }

    // 3. Records by ascending key, then free extents by ascending offset, then empty slots.
    heapSort(entries);

    // 4. Merge adjacent free extents.
    Entry* current = nullptr;
    for (Entry& e : entries) {
        if (e.key != kNoKey || e.length == 0) continue;
        if (current && static_cast<std::uint64_t>(current->offset) + current->length == e.offset) {
            current->length += e.length;
            e = {kNoKey, 0, 0};
        } else {
            current = &e;
        }
    }

    // 5. Cut off a free tail. Never into the kept index blocks or a record: a sound file
    //    cannot have one there, and a damaged one keeps its bytes.
    std::uint32_t size = 0;
    std::uint32_t cutAt = 0;
    if (current && platform::fileSize(file_, size) &&
        static_cast<std::uint64_t>(current->offset) + current->length >= size) {
        std::uint64_t floor = static_cast<std::uint64_t>(firstIndexBlock_) + blockLength;
        for (std::size_t l = 0; l < kept; ++l)
            floor = std::max<std::uint64_t>(floor,
                                            static_cast<std::uint64_t>(offsets[l]) + blockLength);
        for (const Entry& e : entries)
            if (e.key != kNoKey && e.length != 0)
                floor =
                    std::max<std::uint64_t>(floor, static_cast<std::uint64_t>(e.offset) + e.length);
        if (current->offset >= floor) {
            cutAt = current->offset;
            *current = {kNoKey, 0, 0};
        }
    }

    // 6. Write the kept copies back to their places in the chain, in chain order: a record
    //    that moves to an earlier block is then, should the writes stop in between, in two
    //    blocks at once, which the next Open repairs (BagFileRepair.h). A failed write closes
    //    the file (Abort), so the writes after it fail too.
    bool written = true;
    for (std::size_t l = 0; l < kept; ++l) {
        SetBlockNext(nexts[l]);
        for (std::uint32_t e = 0; e < n; ++e) {
            const Entry& x = entries[l * n + e];
            SetEntry(e, x.key, x.offset, x.length);
        }
        loadedBlock_ = offsets[l];
        if (!StoreIndexBlock()) written = false;
    }
    // The tail is cut only when no entry on the disk refers to it any more (otherwise the
    // blocks not yet written would name bytes past the end of the file).
    if (cutAt != 0 && written && isOpen()) platform::setFileSize(file_, cutAt);

    // 7. Nothing loaded any more; back to the first block.
    loadedBlock_ = 0;
    Rewind();
    if (isOpen()) platform::flushFile(file_);
}
