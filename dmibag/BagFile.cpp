#include "dmibag/BagFile.h"

#include <algorithm>
#include <cstring>
#include <new>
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
    ReleaseChain();
}

// ----------------------------------------------------------------------------- entries

std::uint32_t BagFile::EntryKey(std::uint32_t entry) const {
    return le::get32(chain_[entry / entriesPerBlock_].bytes.data(),
                     4 + kEntrySize * (entry % entriesPerBlock_));
}
std::uint32_t BagFile::EntryOffset(std::uint32_t entry) const {
    return le::get32(chain_[entry / entriesPerBlock_].bytes.data(),
                     8 + kEntrySize * (entry % entriesPerBlock_));
}
std::uint32_t BagFile::EntryLength(std::uint32_t entry) const {
    return le::get32(chain_[entry / entriesPerBlock_].bytes.data(),
                     12 + kEntrySize * (entry % entriesPerBlock_));
}
void BagFile::SetEntry(std::uint32_t entry, std::uint32_t key, std::uint32_t offset,
                       std::uint32_t length) {
    IndexBlock& block = chain_[entry / entriesPerBlock_];
    Touch(block);
    unsigned char* e = block.bytes.data() + 4 + kEntrySize * (entry % entriesPerBlock_);
    le::put32(e, 0, key);
    le::put32(e, 4, offset);
    le::put32(e, 8, length);
}
bool BagFile::Differs(const IndexBlock& block) {
    // A block changed and changed back (an entry that ends as it was) is not written.
    return block.dirty &&
           (block.stored.size() != block.bytes.size() || block.stored != block.bytes);
}
void BagFile::Touch(IndexBlock& block) {
    if (block.dirty) return;
    block.stored = block.bytes;
    block.dirty = true;
}
std::uint32_t BagFile::EntryCount() const {
    return static_cast<std::uint32_t>(chain_.size()) * entriesPerBlock_;
}

std::uint32_t BagFile::FindRecord(std::uint32_t key) const {
    auto it = records_.find(key);
    return it == records_.end() ? kNoEntry : it->second;
}

std::uint32_t BagFile::FindExtent(std::uint32_t length) const {
    const std::uint32_t count = EntryCount();
    for (std::uint32_t e = 0; e < count; ++e)
        if (EntryKey(e) == kNoKey && EntryOffset(e) != 0 && EntryLength(e) >= length) return e;
    return kNoEntry;
}

std::uint32_t BagFile::FindEmptySlot() const {
    const std::uint32_t count = EntryCount();
    for (std::uint32_t e = 0; e < count; ++e)
        if (EntryKey(e) == kNoKey && EntryOffset(e) == 0) return e;
    return kNoEntry;
}

void BagFile::IndexRecords() {
    records_.clear();
    records_.reserve(EntryCount());
    // Chain order: should a key ever be held twice, the first entry is the one found.
    std::uint32_t e = 0;
    for (const IndexBlock& block : chain_)
        for (std::uint32_t i = 0; i < entriesPerBlock_; ++i, ++e) {
            const unsigned char* entry = block.bytes.data() + 4 + kEntrySize * i;
            const std::uint32_t key = le::get32(entry, 0);
            if (key != kNoKey && le::get32(entry, 4) != 0) records_.emplace(key, e);
        }
}

void BagFile::ReleaseChain() {
    chain_.clear();
    chain_.shrink_to_fit();
    records_.clear();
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
    if (!LoadChain()) {
        Abort();
        return false;
    }
    openCount_ = 1;
    return true;
}

bool BagFile::LoadChain() {
    ReleaseChain();
    std::uint32_t size = 0;
    if (!platform::fileSize(file_, size)) return false;
    // The library lets no exception out: without memory for the chain the file is not used.
    try {
        const std::uint32_t limit = size / blockLength_ + 1;
        std::uint32_t offset = firstIndexBlock_;
        for (;;) {
            // Blocks never lie before the first one; a chain that loops is refused at Open,
            // this only bounds the walk.
            if (chain_.size() >= limit || offset < firstIndexBlock_) return false;
            IndexBlock block;
            block.offset = offset;
            block.bytes.resize(blockLength_);
            std::uint32_t done = 0;
            if (!platform::readFileAt(file_, offset, block.bytes.data(), blockLength_, done) ||
                done != blockLength_)
                return false;
            offset = le::get32(block.bytes.data(), 0);
            chain_.push_back(std::move(block));
            if (offset == 0) break;
        }
        IndexRecords();
    } catch (...) {
        ReleaseChain();
        return false;
    }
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
    entriesPerBlock_ = n;
    firstIndexBlock_ = headerOffset_ + kHeaderSize;
    blockLength_ = 4 + kEntrySize * n;
    // The header and the first block, with N empty slots, in one write and one flush. A
    // flush that fails may have lost the bytes it was to make durable: as a failed write.
    std::uint32_t done = 0;
    try {
        ReleaseChain();
        IndexBlock block;
        block.offset = firstIndexBlock_;
        block.bytes.assign(blockLength_, 0);
        for (std::uint32_t i = 0; i < n; ++i)
            le::put32(block.bytes.data(), 4 + kEntrySize * i, kNoKey);
        std::vector<unsigned char> bytes(kHeaderSize + blockLength_);
        le::put32(bytes.data(), 0, signature_);
        le::put32(bytes.data(), 4, kMagic);
        le::put32(bytes.data(), 8, n);
        le::put32(bytes.data(), 12, firstIndexBlock_);
        std::memcpy(bytes.data() + kHeaderSize, block.bytes.data(), blockLength_);
        const std::uint32_t length = static_cast<std::uint32_t>(bytes.size());
        if (!platform::writeFileAt(file_, headerOffset_, bytes.data(), length, done) ||
            done != length || !platform::flushFile(file_)) {
            Abort();
            return false;
        }
        chain_.push_back(std::move(block));
    } catch (...) {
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
        ReleaseChain();
    }
    return true;
}

void BagFile::Abort() {
    Lock lock(mutex_);
    if (isOpen()) platform::closeFile(file_);
    file_ = platform::kInvalidFile;
    // The copy of the index is no longer trusted: a later Open reads the chain again.
    ReleaseChain();
}

// ----------------------------------------------------------------------------- writing

bool BagFile::StoreBytes(std::uint32_t offset, const unsigned char* bytes) {
    Lock lock(mutex_);
    if (!isOpen()) return false;
    std::uint32_t done = 0;
    // A flush that fails may have lost the block on its way to the disk; what the disk holds
    // is then no longer what this object believes, so it stops as after a failed write.
    if (!platform::writeFileAt(file_, offset, bytes, blockLength_, done) || done != blockLength_ ||
        !platform::flushFile(file_)) {
        Abort();
        return false;
    }
    return true;
}

bool BagFile::StoreBlock(std::size_t block) {
    Lock lock(mutex_);
    if (!isOpen() || block >= chain_.size()) return false;
    IndexBlock& b = chain_[block];
    if (!StoreBytes(b.offset, b.bytes.data())) return false;
    b.dirty = false;
    b.stored.clear();
    b.stored.shrink_to_fit();
    return true;
}

bool BagFile::StoreChanged() {
    for (std::size_t b = 0; b < chain_.size(); ++b)
        if (Differs(chain_[b]) && !StoreBlock(b)) return false;
    return true;
}

// ----------------------------------------------------------------------------- allocation

std::uint32_t BagFile::Allocate(std::uint32_t length) {
    const std::uint32_t e = FindExtent(length);
    if (e != kNoEntry) {
        // First fit in chain order.
        const std::uint32_t result = EntryOffset(e);
        std::uint32_t offset = result + length;
        const std::uint32_t remaining = EntryLength(e) - length;
        if (remaining == 0) offset = 0;
        SetEntry(e, kNoKey, offset, remaining);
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
    if (key == kNoKey) return false;  // never a record's key
    if (!Open()) return false;
    const bool found = FindRecord(key) != kNoEntry;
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
    const std::uint32_t e = FindRecord(key);
    if (e == kNoEntry) {
        length = 0;
        Close();
        return false;
    }
    const std::uint32_t offset = EntryOffset(e);
    const std::uint32_t stored = EntryLength(e);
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

bool BagFile::SameBytes(std::uint32_t entry, const void* data, std::uint32_t length) {
    if (EntryLength(entry) != length) return false;
    if (length == 0) return true;
    // Compared a piece at a time: a record of any size needs no buffer of its size.
    unsigned char piece[4096];
    const unsigned char* wanted = static_cast<const unsigned char*>(data);
    const std::uint32_t offset = EntryOffset(entry);
    for (std::uint32_t at = 0; at < length;) {
        const std::uint32_t count = std::min<std::uint32_t>(sizeof piece, length - at);
        std::uint32_t done = 0;
        if (!platform::readFileAt(file_, offset + at, piece, count, done) || done != count ||
            std::memcmp(piece, wanted + at, count) != 0)
            return false;
        at += count;
    }
    return true;
}

bool BagFile::Write(std::uint32_t key, const void* data, std::uint32_t length) {
    Lock lock(mutex_);
    if (readOnly_) return false;
    if (key == kNoKey) return false;  // can never be stored
    if (!data && length != 0) return false;
    if (!Open()) return false;
    bool written = false;
    try {
        written = WriteOpened(key, data, length);
    } catch (...) {
        // Without memory for the index the file is left as it was before this Write.
        Abort();
        return false;
    }
    if (!written) return false;  // (the file has been closed)
    Close();
    return true;
}

bool BagFile::WriteOpened(std::uint32_t key, const void* data, std::uint32_t length) {
    const std::uint32_t old = FindRecord(key);
    // A record that already holds exactly these bytes stays as it is: nothing is written,
    // and nothing is deleted that would count towards compaction.
    if (old != kNoEntry && SameBytes(old, data, length)) return true;

    // The old record's area becomes a free extent, available to the allocation below.
    if (old != kNoEntry) {
        SetEntry(old, kNoKey, EntryOffset(old), EntryLength(old));
        records_.erase(key);
        if (++deletionCount_ >= kCompactAfterDeletions) {
            deletionCount_ = 0;
            // The deletion reaches the disk before the compaction reorganises the index.
            if (!StoreChanged()) {
                Abort();
                return false;
            }
            Compact();
            if (!isOpen()) {
                Abort();
                return false;
            }
        }
    }

    // Allocation and the entry: first in memory, as if each step were written at once.
    const std::uint32_t dataOffset = Allocate(length);
    if (dataOffset == 0) {
        StoreChanged();  // the deletion stands, as it would on its own
        Abort();
        return false;
    }
    std::uint32_t slot = FindEmptySlot();
    std::size_t visible = 0;  // the block whose write makes the new record visible
    const bool newBlock = slot == kNoEntry;
    if (newBlock) {
        // No empty slot: a new index block at the end of the chain.
        const std::uint32_t blockOffset = Allocate(blockLength_);
        if (blockOffset == 0) {
            StoreChanged();
            Abort();
            return false;
        }
        IndexBlock block;
        block.offset = blockOffset;
        block.bytes.assign(blockLength_, 0);
        for (std::uint32_t i = 0; i < entriesPerBlock_; ++i)
            le::put32(block.bytes.data(), 4 + kEntrySize * i, kNoKey);
        block.dirty = true;
        IndexBlock& last = chain_.back();
        Touch(last);
        le::put32(last.bytes.data(), 0, blockOffset);
        visible = chain_.size() - 1;
        chain_.push_back(std::move(block));
        slot = EntryCount() - entriesPerBlock_;
    } else {
        visible = slot / entriesPerBlock_;
    }
    SetEntry(slot, key, dataOffset, length);
    records_[key] = slot;
    // What makes the record part of the index: its entry, or the link to the new block.
    const std::uint32_t publishAt = newBlock ? 0 : 4 + kEntrySize * (slot % entriesPerBlock_);
    const std::uint32_t publishLength = newBlock ? 4 : kEntrySize;

    // The data first, then the new block (not yet linked, so nothing names it), then the
    // other blocks that changed (freed and shrunk areas), and last the block that makes the
    // new entry part of the chain.
    if (length != 0) {
        std::uint32_t done = 0;
        if (!platform::writeFileAt(file_, dataOffset, data, length, done) || done != length ||
            !platform::flushFile(file_)) {
            Abort();
            return false;
        }
    }
    if (newBlock && !StoreBlock(chain_.size() - 1)) return false;
    for (std::size_t b = 0; b < chain_.size(); ++b)
        if (b != visible && Differs(chain_[b]) && !StoreBlock(b)) return false;
    // A write that stops short leaves the first part of a block as new. When the block that
    // makes the record visible has other changes after that place (the old record's entry,
    // an extent that shrank), they are written first, so that no part of the block can name
    // the record while the file still holds the old one, or the space it now takes as free.
    IndexBlock& v = chain_[visible];
    const std::vector<unsigned char>& stored = v.stored;
    if (stored.size() == blockLength_ &&
        !std::equal(v.bytes.begin() + publishAt + publishLength, v.bytes.end(),
                    stored.begin() + publishAt + publishLength)) {
        std::vector<unsigned char> first = v.bytes;
        std::copy(stored.begin() + publishAt, stored.begin() + publishAt + publishLength,
                  first.begin() + publishAt);
        if (!StoreBytes(v.offset, first.data())) return false;
    }
    return !Differs(v) || StoreBlock(visible);
}

std::vector<std::uint32_t> BagFile::Keys(std::uint32_t low, std::uint32_t high) {
    Lock lock(mutex_);
    std::vector<std::uint32_t> keys;
    if (high == kNoKey) high = kNoKey - 1;  // 0xFFFFFFFF names free extents, never a record
    if (low > high || !Open()) return keys;
    // The library lets no exception out: without memory for the list it comes back empty.
    try {
        for (const auto& [key, entry] : records_)
            if (low <= key && key <= high) keys.push_back(key);
    } catch (...) {
        keys.clear();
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
    const std::uint32_t e = FindRecord(key);
    const bool found = e != kNoEntry;
    if (found) {
        // Offset and length stay: the data area becomes a free extent.
        SetEntry(e, kNoKey, EntryOffset(e), EntryLength(e));
        records_.erase(key);
        StoreChanged();  // a failure has aborted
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

bool same(const Entry& x, const Entry& y) {
    return x.key == y.key && x.offset == y.offset && x.length == y.length;
}

// Every entry before the next, or alike with it in every field.
bool inOrder(const std::vector<Entry>& a) {
    for (std::size_t i = 1; i < a.size(); ++i)
        if (!before(a[i - 1], a[i]) && !same(a[i - 1], a[i])) return false;
    return true;
}

}  // namespace

void BagFile::Compact() {
    Lock lock(mutex_);
    if (readOnly_) return;
    if (!Open()) return;
    // The library lets no exception out: without memory for the copies the file is not
    // changed any further, and the copy in memory, no longer trusted, is read again.
    try {
        CompactOpened();
    } catch (...) {
        Abort();
    }
    Close();
}

void BagFile::CompactOpened() {
    const std::uint32_t n = entriesPerBlock_;
    const std::uint32_t blockLength = blockLength_;

    // 1. Every index block of the chain, in chain order (the copy held in memory).
    const std::size_t blocks = chain_.size();
    std::vector<std::uint32_t> offsets(blocks);  // offsets[l]: where block l is stored
    std::vector<std::uint32_t> nexts(blocks);    // the blocks' next fields
    std::vector<Entry> entries;                  // all i*N entries in block and entry order
    entries.reserve(static_cast<std::size_t>(blocks) * n);
    for (std::size_t l = 0; l < blocks; ++l) {
        offsets[l] = chain_[l].offset;
        nexts[l] = le::get32(chain_[l].bytes.data(), 0);
    }
    for (const IndexBlock& block : chain_)
        for (std::uint32_t e = 0; e < n; ++e) {
            const unsigned char* entry = block.bytes.data() + 4 + kEntrySize * e;
            entries.push_back({le::get32(entry, 0), le::get32(entry, 4), le::get32(entry, 8)});
        }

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
    //    Entries already in that order (what the last compaction left, when nothing moved
    //    since) are left as they are: equal entries are alike in every field, so the sort
    //    could not change a byte.
    if (!inOrder(entries)) heapSort(entries);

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

    // 6. The kept blocks take their new contents; those that now differ from what the file
    //    holds are written back to their places, in chain order: a record that moves to an
    //    earlier block is then, should the writes stop in between, in two blocks at once,
    //    which the next Open repairs (BagFileRepair.h). A failed write closes the file
    //    (Abort), so the writes after it fail too. A block that stays as it was is not
    //    written at all.
    std::vector<unsigned char> bytes(blockLength);
    bool written = true;
    for (std::size_t l = 0; l < kept && isOpen(); ++l) {
        le::put32(bytes.data(), 0, nexts[l]);
        for (std::uint32_t e = 0; e < n; ++e) {
            const Entry& x = entries[l * n + e];
            le::put32(bytes.data(), 4 + kEntrySize * e, x.key);
            le::put32(bytes.data(), 8 + kEntrySize * e, x.offset);
            le::put32(bytes.data(), 12 + kEntrySize * e, x.length);
        }
        IndexBlock& block = chain_[l];
        if (!Differs(block) && block.bytes == bytes) continue;
        Touch(block);
        block.bytes = bytes;
        if (!StoreBlock(l)) written = false;
    }
    if (!isOpen()) return;  // (Abort has dropped the copy)
    chain_.resize(kept);
    IndexRecords();
    // The tail is cut only when no entry on the disk refers to it any more (otherwise the
    // blocks not yet written would name bytes past the end of the file).
    // Every block written has been flushed; the new end of the file is made durable too.
    if (cutAt != 0 && written && platform::setFileSize(file_, cutAt)) platform::flushFile(file_);
}
