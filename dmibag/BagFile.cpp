#include "dmibag/BagFile.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/ByteOrder.h"
#include "dmibag/BagChainMemo.h"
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
    if (isOpen()) {
        KeepKnownChain();
        platform::closeFile(file_);
    }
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
    if (key == kNoKey && entry < vacantFrom_) vacantFrom_ = entry;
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
    compacted_ = false;
    if (block.dirty) return;
    block.stored = block.bytes;
    block.dirty = true;
}
std::uint32_t BagFile::EntryCount() const {
    return static_cast<std::uint32_t>(chain_.size()) * entriesPerBlock_;
}

namespace {
bool keyBefore(const std::pair<std::uint32_t, std::uint32_t>& record, std::uint32_t key) {
    return record.first < key;
}
}  // namespace

std::uint32_t BagFile::FindRecord(std::uint32_t key) const {
    auto it = std::lower_bound(records_.begin(), records_.end(), key, keyBefore);
    return it == records_.end() || it->first != key ? kNoEntry : it->second;
}

void BagFile::ForgetRecord(std::uint32_t key) {
    auto it = std::lower_bound(records_.begin(), records_.end(), key, keyBefore);
    if (it != records_.end() && it->first == key) records_.erase(it);
}

void BagFile::RememberRecord(std::uint32_t key, std::uint32_t entry) {
    auto it = std::lower_bound(records_.begin(), records_.end(), key, keyBefore);
    if (it != records_.end() && it->first == key)
        it->second = entry;
    else
        records_.insert(it, {key, entry});
}

std::uint32_t BagFile::FirstVacant() {
    const std::uint32_t count = EntryCount();
    if (vacantFrom_ > count) vacantFrom_ = 0;
    while (vacantFrom_ < count && EntryKey(vacantFrom_) != kNoKey) ++vacantFrom_;
    return vacantFrom_;
}

std::uint32_t BagFile::FindExtent(std::uint32_t length) {
    const std::uint32_t count = EntryCount();
    for (std::uint32_t e = FirstVacant(); e < count; ++e)
        if (EntryKey(e) == kNoKey && EntryOffset(e) != 0 && EntryLength(e) >= length) return e;
    return kNoEntry;
}

std::uint32_t BagFile::FindEmptySlot() {
    const std::uint32_t count = EntryCount();
    for (std::uint32_t e = FirstVacant(); e < count; ++e)
        if (EntryKey(e) == kNoKey && EntryOffset(e) == 0) return e;
    return kNoEntry;
}

void BagFile::IndexRecords() {
    records_.clear();
    records_.reserve(EntryCount());
    std::uint32_t e = 0;
    for (const IndexBlock& block : chain_)
        for (std::uint32_t i = 0; i < entriesPerBlock_; ++i, ++e) {
            const unsigned char* entry = block.bytes.data() + 4 + kEntrySize * i;
            const std::uint32_t key = le::get32(entry, 0);
            if (key != kNoKey && le::get32(entry, 4) != 0) records_.emplace_back(key, e);
        }
    // By key (a compacted chain holds them so already). Should a key ever be held twice, the
    // first entry in chain order is the one found.
    const auto byKey = [](const auto& x, const auto& y) { return x.first < y.first; };
    if (!std::is_sorted(records_.begin(), records_.end(), byKey)) {
        std::stable_sort(records_.begin(), records_.end(), byKey);
        records_.erase(std::unique(records_.begin(), records_.end(),
                                   [](const auto& x, const auto& y) { return x.first == y.first; }),
                       records_.end());
    }
}

void BagFile::ReleaseChain() {
    vacantFrom_ = 0;
    chain_.clear();
    chain_.shrink_to_fit();
    records_.clear();
    compacted_ = false;
}

// ----------------------------------------------------------------------------- open, close

bool BagFile::Open() {
    Lock lock(mutex_);
    if (isOpen()) {
        ++openCount_;
        return true;
    }
    openCount_ = 0;
    if (OpenFile()) {
        openedOnce_ = true;
        return true;
    }
    faulted_ = true;
    return false;
}

bool BagFile::OpenFile() {
    // A file that another opener held past the wait, or that cannot be used, stays lost to
    // this object: it is not tried again, so that a call that could not have the bag writes
    // none of its rows, not the ones that come after the holder let go.
    if (!path_ || refused_) return false;
    // The first open of this object waits a while for a bag that another opener holds, in
    // short sleeps; a reopen after a failure does not, it has lost its rows already.
    const auto deadline = std::chrono::steady_clock::now() + kHeldWait;
    std::chrono::milliseconds pause{1};
    bool createFailed = false;
    for (;;) {
        platform::FileHandle handle = platform::kInvalidFile;
        switch (platform::openExistingFile(path_, readOnly_, handle)) {
            case platform::OpenStatus::Opened:
                return OpenExisting(handle);
            case platform::OpenStatus::Missing:
                // Only a missing file is created; the read-only mode creates nothing. A
                // creation that failed while the file stayed missing will not do better.
                if (readOnly_ || createFailed || !NewFileIsPossible()) return false;
                handle = platform::createNewFile(path_);
                if (handle != platform::kInvalidFile) {
                    file_ = handle;
                    return InitialiseNew();
                }
                // Created by another opener in the meantime, perhaps: look again.
                createFailed = true;
                continue;
            case platform::OpenStatus::Held:
                if (!openedOnce_ && std::chrono::steady_clock::now() < deadline) {
                    std::this_thread::sleep_for(pause);
                    pause = std::min(pause * 2, kHeldPause);
                    createFailed = false;
                    continue;
                }
                refused_ = true;
                return false;
            case platform::OpenStatus::Failed:
                refused_ = true;
                return false;
        }
        return false;
    }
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
    if (TakeKnownChain(n, first)) {
        openCount_ = 1;
        return true;
    }
    // A damaged or foreign structure is refused here, before anything is written; only the
    // traces that an interrupted compaction can leave are repaired first (read-write only).
    // The check reads the chain, and the blocks it read are the ones held from now on.
    std::vector<bagcheck::ChainBlock> chain;
    if (!bagcheck::readSoundChain(file_, headerOffset_, n, first, chain) &&
        (readOnly_ || !bagrepair::repairInterruptedCompaction(file_, headerOffset_, n, first) ||
         !bagcheck::readSoundChain(file_, headerOffset_, n, first, chain))) {
        Abort();
        return false;
    }
    firstIndexBlock_ = first;
    entriesPerBlock_ = n;
    blockLength_ = 4 + kEntrySize * n;
    if (!LoadChain(chain)) {
        Abort();
        return false;
    }
    openCount_ = 1;
    return true;
}

bool BagFile::LoadChain(std::vector<bagcheck::ChainBlock>& blocks) {
    ReleaseChain();
    // The library lets no exception out: without memory for the chain the file is not used.
    try {
        chain_.resize(blocks.size());
        for (std::size_t b = 0; b < blocks.size(); ++b) {
            chain_[b].offset = blocks[b].offset;
            chain_[b].bytes = std::move(blocks[b].bytes);
        }
        IndexRecords();
    } catch (...) {
        ReleaseChain();
        return false;
    }
    return true;
}

bool BagFile::TakeKnownChain(std::uint32_t n, std::uint32_t first) {
    bagmemo::KnownChain known;
    if (!bagmemo::take(path_, headerOffset_, signature_, n, first, known)) return false;
    // The same header, the same size and the same bytes in every block of the known chain:
    // the walk from the first block visits exactly those blocks, and the check at open
    // would find on them what it found when the chain was last checked (it reads nothing
    // else). Anything else, and the file is checked as if nothing were known of it.
    std::uint32_t size = 0;
    if (known.chain.empty() || !platform::fileSize(file_, size) || size != known.fileSize)
        return false;
    bagcheck::BlockComparer file(file_, size);
    for (const IndexBlock& block : known.chain)
        if (block.dirty || !file.holds(block.offset, block.bytes.data(),
                                       static_cast<std::uint32_t>(block.bytes.size())))
            return false;
    ReleaseChain();
    chain_.swap(known.chain);
    records_.swap(known.records);
    firstIndexBlock_ = first;
    entriesPerBlock_ = n;
    blockLength_ = 4 + kEntrySize * n;
    compacted_ = known.compacted;
    return true;
}

void BagFile::KeepKnownChain() {
    if (!isOpen() || faulted_ || chain_.empty()) return;
    // Only a copy that is what the file holds.
    for (const IndexBlock& block : chain_)
        if (Differs(block)) return;
    std::uint32_t size = 0;
    if (!platform::fileSize(file_, size)) return;
    try {
        bagmemo::KnownChain known;
        known.path = path_;
        known.headerOffset = headerOffset_;
        known.signature = signature_;
        known.entriesPerBlock = entriesPerBlock_;
        known.firstIndexBlock = firstIndexBlock_;
        known.fileSize = size;
        for (IndexBlock& block : chain_) {
            // (changed and changed back: the bytes are what the file holds)
            block.dirty = false;
            block.stored.clear();
        }
        known.compacted = compacted_;
        known.chain.swap(chain_);
        known.records.swap(records_);
        ReleaseChain();
        bagmemo::keep(std::move(known));
    } catch (...) {
        // Nothing remembered: the next open checks the file.
    }
}

bool BagFile::NewFileIsPossible() const {
    // A new file whose first block could not be described is not created at all.
    const std::uint32_t n = entriesForNewFile_;
    if (n == 0 || n > bagcheck::kMaxEntriesPerBlock) return false;
    return static_cast<std::uint64_t>(headerOffset_) + kHeaderSize + 4 + 12ull * n <= 0xFFFFFFFFull;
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
        if (isOpen()) {
            KeepKnownChain();
            platform::closeFile(file_);
        }
        file_ = platform::kInvalidFile;
        ReleaseChain();
    }
    return true;
}

void BagFile::Abort() {
    Lock lock(mutex_);
    faulted_ = true;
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
    compacted_ = false;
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
        ForgetRecord(key);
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
    RememberRecord(key, slot);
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
    // records_ is by key: the range is one run of it.
    try {
        for (auto it = std::lower_bound(records_.begin(), records_.end(), low, keyBefore);
             it != records_.end() && it->first <= high; ++it)
            keys.push_back(it->first);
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
        ForgetRecord(key);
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

// Entry e of an index block's bytes (after its 4-byte next field), read and written.
Entry entryOf(const std::vector<unsigned char>& block, std::uint32_t e) {
    const unsigned char* p = block.data() + 4 + bagformat::kEntrySize * e;
    return Entry{le::get32(p, 0), le::get32(p, 4), le::get32(p, 8)};
}

void putEntry(std::vector<unsigned char>& block, std::uint32_t e, const Entry& x) {
    unsigned char* p = block.data() + 4 + bagformat::kEntrySize * e;
    le::put32(p, 0, x.key);
    le::put32(p, 4, x.offset);
    le::put32(p, 8, x.length);
}

bool isRecord(const Entry& x) {
    return x.key != bagformat::kNoKey && x.offset != 0;
}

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

// Sorted as the heap sort sorts them, at the cost of merging the few ascending runs a chain
// holds (what the last compaction sorted, then what was added behind it). Two entries that
// neither comes before the other share key and offset; alike in length too, they are alike in
// every field, and every sort gives the same bytes. Only when two such entries differ in
// length (free extents of one offset) could another sort order them otherwise than the heap
// sort, which then decides.
void sortEntries(std::vector<Entry>& a) {
    if (inOrder(a)) return;
    std::vector<Entry> sorted = a;
    std::vector<std::size_t> runs{0};
    for (std::size_t i = 1; i < sorted.size(); ++i)
        if (before(sorted[i], sorted[i - 1])) runs.push_back(i);
    runs.push_back(sorted.size());
    if (runs.size() > 66) {
        std::sort(sorted.begin(), sorted.end(), before);
    } else {
        while (runs.size() > 2) {
            std::vector<std::size_t> merged{0};
            for (std::size_t r = 0; r + 2 < runs.size(); r += 2) {
                const auto at = [&](std::size_t k) {
                    return sorted.begin() + static_cast<std::ptrdiff_t>(runs[k]);
                };
                std::inplace_merge(at(r), at(r + 1), at(r + 2), before);
                merged.push_back(runs[r + 2]);
            }
            if (runs.size() % 2 == 0) merged.push_back(runs.back());  // an odd run left over
            runs = std::move(merged);
        }
    }
    if (!inOrder(sorted)) {
        heapSort(a);
        return;
    }
    a.swap(sorted);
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
    // The same chain in a file of the same size compacts the same way: to itself.
    if (compacted_) return;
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
    sortEntries(entries);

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
    if (!platform::fileSize(file_, size)) return;
    std::uint32_t cutAt = 0;
    if (current && static_cast<std::uint64_t>(current->offset) + current->length >= size) {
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

    // 6. The kept blocks' new contents; when none differs from what the file holds and no
    //    tail is cut, the chain is compacted already and nothing is written.
    //    Each block is compared in one scratch block first: a chain compacted already (the
    //    usual open of a bag in use) makes no copy of itself.
    const auto target = [&](std::size_t l, std::vector<unsigned char>& bytes) {
        le::put32(bytes.data(), 0, nexts[l]);
        for (std::uint32_t e = 0; e < n; ++e) {
            const Entry& x = entries[l * n + e];
            le::put32(bytes.data(), 4 + kEntrySize * e, x.key);
            le::put32(bytes.data(), 8 + kEntrySize * e, x.offset);
            le::put32(bytes.data(), 12 + kEntrySize * e, x.length);
        }
    };
    bool changed = kept != blocks;
    std::vector<unsigned char> scratch(blockLength);
    for (std::size_t l = 0; l < kept && !changed; ++l) {
        target(l, scratch);
        if (chain_[l].bytes != scratch) changed = true;
    }
    if (changed) {
        std::vector<std::vector<unsigned char>> targets(kept,
                                                        std::vector<unsigned char>(blockLength));
        for (std::size_t l = 0; l < kept; ++l) target(l, targets[l]);
        if (!MoveToTargets(targets, size)) return;  // (Abort has dropped the copy)
    }
    if (!isOpen()) return;
    chain_.resize(kept);
    vacantFrom_ = 0;  // (the blocks hold other entries now)
    IndexRecords();
    compacted_ = !changed && cutAt == 0;
    // The tail is cut only when no entry on the disk refers to it any more, and after the
    // blocks that name the rest have been flushed; the new end of the file is made durable.
    if (cutAt != 0 && platform::setFileSize(file_, cutAt)) platform::flushFile(file_);
}

bool BagFile::MoveToTargets(const std::vector<std::vector<unsigned char>>& targets,
                            std::uint32_t size) {
    // Block by block, a changed block costs one or two flushes (its write, and the staging of
    // the records it takes an entry from); staged first, the whole compaction costs four or
    // five. A compaction that moves the entries of many blocks (records of lower keys than
    // all the others, added behind them, shift every entry of the chain) is staged.
    std::size_t changed = 0;
    for (std::size_t l = 0; l < targets.size(); ++l) changed += chain_[l].bytes != targets[l];
    return changed > kStagedFrom ? MoveStaged(targets, size) : MoveInTurn(targets, size);
}

// Compaction's writes, block by block (a compaction that changes a few blocks). Records never
// move their data, only their entries; the rule is that at every moment the disk's chain
// names every record at least once:
//  1. Kept blocks are written in chain order, each once with its new contents (the last one
//     with its old next field). Before block l is written, every record that it names at a
//     place the write changes, and that no other block names, is copied into a staging
//     block: an index block at the end of the file, linked after the chain's last block
//     (written first, then linked). A record's copy is written and flushed before the write
//     that removes its old entry; a write that stops part-way leaves each changed entry old
//     or new, and each of those records named elsewhere.
//  2. The last kept block's next field alone: this unlinks the dropped and staging blocks,
//     whose records are all named by the kept blocks by then.
//  3. The file goes back to its size before the staging blocks (the caller then cuts a free
//     tail).
// What a crash can leave: a record named twice by identical entries (a copy not yet
// removed), a free extent over a block still linked or over another extent, a staging block
// still linked. The recovery at open (BagFileRepair.h) keeps the first of two identical
// entries and gives up extents that overlap; an empty staging block is dropped by the next
// compaction like any spare block.
bool BagFile::MoveInTurn(const std::vector<std::vector<unsigned char>>& targets,
                         std::uint32_t size) {
    const std::uint32_t n = entriesPerBlock_;
    const std::size_t kept = targets.size();

    // How many entries of the disk's chain name each record (a sound chain: one each).
    std::unordered_map<std::uint32_t, std::uint32_t> names;
    names.reserve(records_.size() * 2 + 1);
    for (const IndexBlock& block : chain_)
        for (std::uint32_t e = 0; e < n; ++e) {
            const Entry x = entryOf(block.bytes, e);
            if (isRecord(x)) ++names[x.key];
        }
    // Records whose entry in an already written kept block is final: never removed again.
    std::unordered_set<std::uint32_t> settled;

    struct Staging {
        std::uint32_t offset;
        std::vector<unsigned char> bytes;
    };
    std::vector<Staging> staging;
    auto writeBlock = [this](std::size_t l, const std::vector<unsigned char>& bytes) {
        IndexBlock& block = chain_[l];
        Touch(block);
        block.bytes = bytes;
        return StoreBlock(l);
    };
    // Copies the records into staging blocks: a free place of one (an entry that names no
    // record, or a settled one), or new blocks at the end of the file, written whole before
    // the chain links them. Each staging block changed is written once.
    auto stage = [&](const std::vector<Entry>& records) {
        const std::size_t old = staging.size();
        std::vector<bool> changedBlock(old, false);
        std::size_t s = 0;
        std::uint32_t e = 0;
        std::uint32_t end = 0;
        if (!platform::fileSize(file_, end)) return false;
        for (const Entry& x : records) {
            for (; s < staging.size(); ++s, e = 0) {
                for (; e < n; ++e) {
                    const Entry y = entryOf(staging[s].bytes, e);
                    if (!isRecord(y) || settled.count(y.key)) break;
                }
                if (e < n) break;
            }
            if (s == staging.size()) {
                if (static_cast<std::uint64_t>(end) + blockLength_ > 0xFFFFFFFFull) return false;
                Staging fresh{end, std::vector<unsigned char>(blockLength_, 0)};
                for (std::uint32_t f = 0; f < n; ++f) putEntry(fresh.bytes, f, {kNoKey, 0, 0});
                if (!staging.empty() && s > old) le::put32(staging.back().bytes.data(), 0, end);
                end += blockLength_;
                staging.push_back(std::move(fresh));
                e = 0;
            }
            const Entry y = entryOf(staging[s].bytes, e);
            if (isRecord(y)) --names[y.key];
            putEntry(staging[s].bytes, e, x);
            ++names[x.key];
            if (s < old) changedBlock[s] = true;
        }
        for (std::size_t t = 0; t < old; ++t)
            if (changedBlock[t] && !StoreBytes(staging[t].offset, staging[t].bytes.data()))
                return false;
        if (staging.size() == old) return true;
        for (std::size_t t = old; t < staging.size(); ++t)
            if (!StoreBytes(staging[t].offset, staging[t].bytes.data())) return false;
        // The new blocks join the chain behind its last block.
        const std::uint32_t first = staging[old].offset;
        if (old == 0) {
            std::vector<unsigned char> last = chain_.back().bytes;
            le::put32(last.data(), 0, first);
            return writeBlock(chain_.size() - 1, last);
        }
        le::put32(staging[old - 1].bytes.data(), 0, first);
        return StoreBytes(staging[old - 1].offset, staging[old - 1].bytes.data());
    };

    for (std::size_t l = 0; l < kept; ++l) {
        const std::vector<unsigned char>& now = chain_[l].bytes;
        std::vector<unsigned char> next = targets[l];
        // The records this write takes an entry from, counted once each.
        std::vector<Entry> leaving;
        for (std::uint32_t e = 0; e < n; ++e) {
            const Entry was = entryOf(now, e);
            if (!isRecord(was) || same(was, entryOf(next, e))) continue;
            // Named by an entry this write leaves as it is, by an entry it writes before this
            // one (a write that stops short leaves a first part of the new bytes), or by
            // another block: it stays named.
            std::uint32_t stays = 0;
            for (std::uint32_t f = 0; f < n; ++f) {
                const Entry y = entryOf(now, f);
                if (y.key == was.key && isRecord(y) && same(y, entryOf(next, f))) ++stays;
                if (f < e && same(was, entryOf(next, f))) ++stays;
            }
            std::uint32_t here = 0;
            for (std::uint32_t f = 0; f < n; ++f)
                if (isRecord(entryOf(now, f)) && entryOf(now, f).key == was.key) ++here;
            if (stays == 0 && names[was.key] == here) {
                bool listed = false;
                for (const Entry& y : leaving) listed = listed || y.key == was.key;
                if (!listed) leaving.push_back(was);
            }
        }
        if (!leaving.empty() && !stage(leaving)) {
            if (isOpen()) Abort();
            return false;
        }
        // (the last block keeps its next field, which staging may just have changed)
        if (l + 1 == kept) std::memcpy(next.data(), chain_[l].bytes.data(), 4);
        if (next != chain_[l].bytes) {
            for (std::uint32_t e = 0; e < n; ++e) {
                const Entry was = entryOf(chain_[l].bytes, e), will = entryOf(next, e);
                if (same(was, will)) continue;
                if (isRecord(was)) --names[was.key];
                if (isRecord(will)) ++names[will.key];
            }
            if (!writeBlock(l, next)) return false;
        }
        for (std::uint32_t e = 0; e < n; ++e) {
            const Entry x = entryOf(next, e);
            if (isRecord(x)) settled.insert(x.key);
        }
    }
    // 2. The last kept block's own next field: what is beyond it leaves the chain.
    if (chain_[kept - 1].bytes != targets[kept - 1] && !writeBlock(kept - 1, targets[kept - 1]))
        return false;
    // 3. The staging blocks' space goes.
    if (!staging.empty() && platform::setFileSize(file_, size)) platform::flushFile(file_);
    return isOpen();
}

// Compaction's writes, staged first (a compaction that changes many blocks). Records never
// move their data, only their entries; the rule is that at every moment the disk's chain
// names every record at least once, whichever of the writes not yet flushed the disk has
// kept:
//  1. Staging: every record that a kept block's write takes an entry from, unless an entry
//     that no write changes names it too, is copied into staging blocks, index blocks at the
//     end of the file, written whole and flushed, then linked after the chain's last block
//     (written, flushed).
//  2. The kept blocks, in chain order, each once with its new contents (the last one with its
//     old next field), and one flush for them all. Every record is named by a staging block
//     or by an entry these writes leave alone, so any of them may reach the disk before the
//     others, or not at all, or stop part-way, and every record stays named.
//  3. The last kept block's next field alone: this unlinks the dropped and staging blocks,
//     whose records are all named by the kept blocks by then.
//  4. The file goes back to its size before the staging blocks (the caller then cuts a free
//     tail).
// A compaction that moves every entry (records of lower keys than all the others, added
// behind them) so costs a few flushes, not one or two for every block of the chain.
// What a crash can leave: records named twice by identical entries (copies not yet removed),
// free extents over a block still linked or over other extents, staging blocks still linked.
// The recovery at open (BagFileRepair.h) keeps the first of identical entries and gives up
// extents that overlap; empty staging blocks are dropped by the next compaction like any
// spare block. tests/reliability/ForeignRecordsKillTest.cpp cuts the power at every change,
// keeping every subset of the unflushed block writes it tries.
bool BagFile::MoveStaged(const std::vector<std::vector<unsigned char>>& targets,
                         std::uint32_t size) {
    const std::uint32_t n = entriesPerBlock_;
    const std::size_t kept = targets.size();
    auto writeBlock = [this](std::size_t l, const std::vector<unsigned char>& bytes) {
        IndexBlock& block = chain_[l];
        Touch(block);
        block.bytes = bytes;
        return StoreBlock(l);
    };

    // 1. The records named by an entry that stays (in a kept block the write leaves as it is
    //    there, or in a dropped block, which stays linked until step 3), and those to stage.
    std::unordered_set<std::uint32_t> named;
    named.reserve(records_.size() * 2 + 1);
    for (std::size_t l = 0; l < chain_.size(); ++l)
        for (std::uint32_t e = 0; e < n; ++e) {
            const Entry was = entryOf(chain_[l].bytes, e);
            if (isRecord(was) && (l >= kept || same(was, entryOf(targets[l], e))))
                named.insert(was.key);
        }
    std::vector<Entry> leaving;
    for (std::size_t l = 0; l < kept; ++l)
        for (std::uint32_t e = 0; e < n; ++e) {
            const Entry was = entryOf(chain_[l].bytes, e);
            if (isRecord(was) && named.insert(was.key).second) leaving.push_back(was);
        }
    const bool staged = !leaving.empty();
    if (staged) {
        std::uint32_t end = 0;
        if (!platform::fileSize(file_, end)) {
            Abort();
            return false;
        }
        const std::size_t count = (leaving.size() + n - 1) / n;
        if (static_cast<std::uint64_t>(end) + count * blockLength_ > 0xFFFFFFFFull) {
            Abort();
            return false;
        }
        std::vector<unsigned char> staging(count * blockLength_, 0);
        for (std::size_t s = 0; s < count; ++s) {
            std::vector<unsigned char> block(blockLength_, 0);
            le::put32(block.data(), 0,
                      s + 1 < count ? end + static_cast<std::uint32_t>((s + 1) * blockLength_) : 0);
            for (std::uint32_t e = 0; e < n; ++e) {
                const std::size_t i = s * n + e;
                putEntry(block, e, i < leaving.size() ? leaving[i] : Entry{kNoKey, 0, 0});
            }
            std::copy(block.begin(), block.end(), staging.begin() + s * blockLength_);
        }
        // Written whole before anything links to it.
        const std::uint32_t length = static_cast<std::uint32_t>(staging.size());
        std::uint32_t done = 0;
        if (!platform::writeFileAt(file_, end, staging.data(), length, done) || done != length ||
            !platform::flushFile(file_)) {
            Abort();
            return false;
        }
        std::vector<unsigned char> last = chain_.back().bytes;
        le::put32(last.data(), 0, end);
        if (!writeBlock(chain_.size() - 1, last)) return false;
    }

    // 2. The kept blocks, flushed once. Their order does not matter, so blocks that lie one
    //    after another in the file go out in one write.
    bool wrote = false;
    std::vector<unsigned char> run;  // changed blocks one after another, from runAt
    std::uint32_t runAt = 0;
    const auto writeRun = [&] {
        if (run.empty()) return true;
        const std::uint32_t length = static_cast<std::uint32_t>(run.size());
        std::uint32_t done = 0;
        const bool ok =
            platform::writeFileAt(file_, runAt, run.data(), length, done) && done == length;
        run.clear();
        return ok;
    };
    for (std::size_t l = 0; l < kept; ++l) {
        std::vector<unsigned char> next = targets[l];
        // (the last block keeps its next field, which staging may just have changed)
        if (l + 1 == kept) std::memcpy(next.data(), chain_[l].bytes.data(), 4);
        if (next == chain_[l].bytes) continue;
        IndexBlock& block = chain_[l];
        Touch(block);
        block.bytes = std::move(next);
        if (run.empty() || static_cast<std::uint64_t>(runAt) + run.size() != block.offset) {
            if (!writeRun()) {
                Abort();
                return false;
            }
            runAt = block.offset;
        }
        run.insert(run.end(), block.bytes.begin(), block.bytes.end());
        wrote = true;
    }
    if (!writeRun()) {
        Abort();
        return false;
    }
    if (wrote) {
        if (!platform::flushFile(file_)) {
            Abort();
            return false;
        }
        for (std::size_t l = 0; l < kept; ++l) {
            chain_[l].dirty = false;
            chain_[l].stored.clear();
            chain_[l].stored.shrink_to_fit();
        }
    }
    // 3. The last kept block's own next field: what is beyond it leaves the chain.
    if (chain_[kept - 1].bytes != targets[kept - 1] && !writeBlock(kept - 1, targets[kept - 1]))
        return false;
    // 4. The staging blocks' space goes.
    if (staged && platform::setFileSize(file_, size)) platform::flushFile(file_);
    return isOpen();
}
