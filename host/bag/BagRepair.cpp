#include "host/bag/BagRepair.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <system_error>

#include "contracts/BagFileFormat.h"
#include "contracts/DmiRecords.h"
#include "host/bag/BagReader.h"
#include "host/run/HostRun.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace host {

namespace {

using bagformat::kEntrySize;
using bagformat::kHeaderSize;
using bagformat::kMaxEntriesPerBlock;
using bagformat::kNoKey;
constexpr std::uint32_t kRowHeader = dmirecord::kRowHeaderSize;
constexpr std::uint32_t kAttributeHeader = dmirecord::kAttrHeaderSize;
constexpr std::uint32_t kIndexHeader = dmirecord::kIndexHeaderSize;
constexpr std::uint32_t kIndexNode = dmirecord::kNodeSize;

std::uint32_t get32(const std::vector<unsigned char>& b, std::uint64_t at) {
    return static_cast<std::uint32_t>(b[at]) | (static_cast<std::uint32_t>(b[at + 1]) << 8) |
           (static_cast<std::uint32_t>(b[at + 2]) << 16) |
           (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

void put32(std::vector<unsigned char>& b, std::uint64_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<unsigned char>(v >> (8 * i));
}

bool isIndexKey(std::uint32_t key) {
    return (key & 0xFFFFu) == 0xFFFFu;
}

// The length of the DMI row record of `key` that starts at `at`, as its attributes make it
// (its tag first), or 0 when no well-formed row of that key starts there.
std::uint64_t rowLengthAt(const std::vector<unsigned char>& b, std::uint64_t at, std::uint64_t end,
                          std::uint32_t key) {
    if (isIndexKey(key) || at + kRowHeader > end || get32(b, at) != key) return 0;
    const std::uint32_t count = get32(b, at + 8);
    if (count > (end - at - kRowHeader) / kAttributeHeader) return 0;
    std::uint64_t p = at + kRowHeader;
    for (std::uint32_t i = 0; i < count; ++i) {
        if (p + kAttributeHeader > end) return 0;
        const std::uint32_t length = get32(b, p + 4);
        if (length < kAttributeHeader || length > end - p) return 0;
        p += length;
    }
    return p - at;
}

// The bytes [at, at + length) are a well-formed DMI record of `key`: a row record of exactly
// that length, or a row index whose node count gives that length.
bool wellFormed(const std::vector<unsigned char>& b, std::uint64_t at, std::uint64_t length,
                std::uint32_t key) {
    if (isIndexKey(key)) {
        if (length < kIndexHeader) return false;
        return kIndexHeader + std::uint64_t{kIndexNode} * get32(b, at) == length;
    }
    return rowLengthAt(b, at, at + length, key) == length;
}

std::string describeKey(std::uint32_t key) {
    const std::uint32_t group = key >> 16, row = key & 0xFFFFu;
    char text[96];
    if (row == 0xFFFFu)
        std::snprintf(text, sizeof text, "the row index of group %u (key 0x%08X)", group, key);
    else
        std::snprintf(text, sizeof text, "group %u row %u (key 0x%08X)", group, row, key);
    return text;
}

struct Candidate {
    std::uint32_t key;
    std::uint64_t offset;
    std::uint64_t length;
    bool areaSound;
    bool dmi;  // well-formed DMI record of its key
    std::string how;
};

// Bytes marked as belonging to something: the header, index blocks, free extents, records.
class Claims {
  public:
    explicit Claims(std::uint64_t size) : used_(size, false) {}
    bool free(std::uint64_t at, std::uint64_t length) const {
        for (std::uint64_t i = at; i < at + length; ++i)
            if (used_[i]) return false;
        return true;
    }
    void claim(std::uint64_t at, std::uint64_t length) {
        for (std::uint64_t i = at; i < at + length && i < used_.size(); ++i) used_[i] = true;
    }
    bool used(std::uint64_t at) const { return used_[at]; }

  private:
    std::vector<bool> used_;
};

bool writeNewFile(const std::string& path, const std::vector<unsigned char>& bytes,
                  std::string& error) {
#if defined(_WIN32)
    HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        error = "cannot create " + path + ": error " + std::to_string(GetLastError());
        return false;
    }
    DWORD done = 0;
    BOOL ok = WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &done, nullptr) &&
              done == bytes.size() && FlushFileBuffers(h);
    CloseHandle(h);
#else
    // A new file only, never through a link or over something that stands there.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        error = "cannot create " + path + ": " + std::strerror(errno);
        return false;
    }
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    bool ok = done == bytes.size() && ::fsync(fd) == 0;
    ::close(fd);
#endif
    if (!ok) {
        error = "cannot write " + path;
        std::error_code ec;
        std::filesystem::remove(path, ec);
    }
    return ok;
}

bool storeIsSound(const std::vector<unsigned char>& bytes) {
    BagDocument doc;
    BagReadOptions options;
    options.decodeDmi = false;
    decodeBag(bytes, doc, options);
    return doc.problems.empty();
}

}  // namespace

bool planRepair(const std::vector<unsigned char>& bytes, RepairPlan& plan, std::string& error) {
    plan = RepairPlan{};
    BagDocument doc;
    BagReadOptions options;
    options.decodeDmi = false;
    decodeBag(bytes, doc, options);
    const BagStore& s = doc.store;
    if (!s.headerRead || s.signature != kBagSignature || s.magic != bagformat::kMagic) {
        error =
            "it does not begin with a bag header (signature and magic): nothing in it can "
            "be told apart";
        return false;
    }
    const std::uint64_t size = bytes.size();
    const std::uint32_t n = s.entriesPerBlock;
    const bool blocksReadable = n >= 1 && n <= kMaxEntriesPerBlock;
    plan.entriesPerBlock = blocksReadable ? n : bagformat::kSystemEntriesPerBlock;
    const std::uint64_t blockLength = 4 + kEntrySize * static_cast<std::uint64_t>(n);

    Claims claims(size);
    claims.claim(0, kHeaderSize);
    const std::uint64_t dataStart = kHeaderSize + (blocksReadable ? blockLength : 0);
    std::vector<BagEntry> entries;
    std::set<std::uint32_t> damagedKeys;  // keys of entries in none of the three states

    // The entries of the block at `at`, if it is one: every entry but at most one (a flipped
    // bit damages one field) a record, a free extent or an empty slot inside the file. The
    // first block is where the header says; any other place must pass this test.
    auto readBlock = [&](std::uint64_t at, bool certain, std::size_t tolerated = 1) {
        if (at < kHeaderSize || at + blockLength > size || !claims.free(at, blockLength))
            return false;
        std::vector<BagEntry> found;
        std::vector<std::uint32_t> bad;
        for (std::uint32_t i = 0; i < n; ++i) {
            const std::uint64_t e = at + 4 + kEntrySize * i;
            BagEntry entry;
            entry.key = get32(bytes, e);
            entry.offset = get32(bytes, e + 4);
            entry.length = get32(bytes, e + 8);
            entry.inFile = static_cast<std::uint64_t>(entry.offset) + entry.length <= size;
            bool valid;
            if (entry.offset == 0) {
                valid = entry.key == kNoKey && entry.length == 0;
                entry.state = BagEntryState::EmptySlot;
            } else {
                valid = entry.inFile && (entry.length == 0 || entry.offset >= dataStart);
                entry.state =
                    entry.key == kNoKey ? BagEntryState::FreeExtent : BagEntryState::Record;
            }
            if (valid)
                found.push_back(entry);
            else
                bad.push_back(entry.key);
        }
        if (!certain && bad.size() > tolerated) return false;
        claims.claim(at, blockLength);
        entries.insert(entries.end(), found.begin(), found.end());
        for (std::uint32_t key : bad)
            if (key != kNoKey) damagedKeys.insert(key);
        return true;
    };

    bool chainBroken = !blocksReadable;
    if (blocksReadable) {
        std::uint64_t at = kHeaderSize;
        for (bool first = true; at != 0; first = false) {
            if (!readBlock(at, first)) {
                chainBroken = true;
                break;
            }
            at = get32(bytes, at);
        }
    }
    if (chainBroken) {
        plan.dropped.push_back(
            "the index chain's damaged link: the blocks it cut off are looked for in the file");
        // Index blocks that a damaged link cut off the chain are still in the file: first
        // the places whose every entry is sound, then (among what is left) those with one
        // damaged entry, so that a place one entry off a real block is never taken for it.
        if (blocksReadable)
            for (std::size_t tolerated : {0, 1})
                for (std::uint64_t at = dataStart; at + blockLength <= size; ++at)
                    if (readBlock(at, false, tolerated)) at += blockLength - 1;
    }

    // What the header and the index blocks hold; no record may lie there.
    const Claims blockClaims = claims;

    // Entries: records as indexed (or under the key their bytes carry), free space claimed.
    std::vector<Candidate> candidates;
    for (const BagEntry& e : entries) {
        if (e.state != BagEntryState::Record) continue;
        Candidate c{e.key, e.offset, e.length, false, false, "as indexed"};
        c.areaSound = e.inFile && (e.length == 0 || e.offset >= dataStart);
        if (c.areaSound && e.length != 0 && !blockClaims.free(e.offset, e.length))
            c.areaSound = false;
        if (c.areaSound && !wellFormed(bytes, c.offset, c.length, c.key)) {
            // A damaged length: the record's own structure gives the real one.
            std::uint64_t own = 0;
            if (isIndexKey(c.key)) {
                if (c.offset + kIndexHeader <= size)
                    own = kIndexHeader + std::uint64_t{kIndexNode} * get32(bytes, c.offset);
            } else {
                own = rowLengthAt(bytes, c.offset, size, c.key);
            }
            if (own != 0 && own != c.length && c.offset + own <= size &&
                blockClaims.free(c.offset, own) && wellFormed(bytes, c.offset, own, c.key)) {
                c.length = own;
                c.how = "its entry's length was damaged: kept with the length its bytes give";
            }
        }
        if (c.areaSound) {
            c.dmi = wellFormed(bytes, c.offset, c.length, c.key);
            if (!c.dmi && c.length >= 4) {
                const std::uint32_t carried = get32(bytes, c.offset);
                if (carried != c.key && wellFormed(bytes, c.offset, c.length, carried)) {
                    c.how = "its entry's key was damaged: kept under the key its bytes carry";
                    c.key = carried;
                    c.dmi = true;
                }
            }
        }
        candidates.push_back(c);
    }

    // An entry of a row key whose bytes are no row of that key, while a well-formed row of
    // that key lies elsewhere in the file, was damaged (its offset or length): it yields to
    // that row, found below, and never to the record whose bytes it now points into.
    for (Candidate& c : candidates) {
        if (!c.areaSound || c.dmi || isIndexKey(c.key)) continue;
        for (std::uint64_t at = dataStart; at + kRowHeader <= size; ++at)
            if (at != c.offset && get32(bytes, at) == c.key &&
                rowLengthAt(bytes, at, size, c.key) != 0) {
                c.areaSound = false;
                break;
            }
    }

    // Well-formed records first; then those that begin where another area ends or end where
    // one begins, as the store allocates (an entry whose offset was damaged points anywhere);
    // the rest are dropped. Each group in the old index's order.
    std::set<std::uint64_t> ends, starts;
    for (const BagEntry& e : entries)
        if (e.offset != 0) {
            ends.insert(static_cast<std::uint64_t>(e.offset) + e.length);
            starts.insert(e.offset);
        }
    ends.insert(dataStart);
    starts.insert(size);
    auto rank = [&](const Candidate& c) {
        if (c.dmi) return 0;
        return ends.count(c.offset) || starts.count(c.offset + c.length) ? 1 : 2;
    };
    std::stable_sort(candidates.begin(), candidates.end(),
                     [&](const Candidate& a, const Candidate& b) { return rank(a) < rank(b); });
    std::set<std::uint32_t> keys;
    std::set<std::uint32_t> lookFor;  // row keys whose entry could not be kept
    for (std::uint32_t key : damagedKeys)
        if (!isIndexKey(key)) lookFor.insert(key);
    std::multimap<std::uint64_t, RepairedRecord> byPlace;
    for (const Candidate& c : candidates) {
        std::string reason;
        if (!c.areaSound)
            reason =
                "its entry points outside the file, into an index block or to bytes that "
                "are not its row";
        else if (rank(c) == 2)
            reason =
                "its bytes are no DMI record of its key and begin where no record could "
                "have been placed";
        else if (keys.count(c.key))
            reason = "another entry holds the same key";
        else if (!claims.free(c.offset, c.length))
            reason = "its bytes overlap a record that was kept";
        if (reason.empty()) {
            keys.insert(c.key);
            claims.claim(c.offset, c.length);
            byPlace.emplace(c.offset, RepairedRecord{c.key,
                                                     std::vector<unsigned char>(
                                                         bytes.begin() + c.offset,
                                                         bytes.begin() + c.offset + c.length),
                                                     c.how});
        } else {
            if (!isIndexKey(c.key)) lookFor.insert(c.key);
            plan.dropped.push_back("the entry for " + describeKey(c.key) + ": " + reason);
        }
    }

    // Free space is never searched (it holds the stale copies of rewritten and deleted
    // rows); a damaged free extent that overlaps a kept record claims only what is left.
    for (const BagEntry& e : entries)
        if (e.state == BagEntryState::FreeExtent && e.inFile && e.offset >= dataStart)
            claims.claim(e.offset, e.length);

    // Rows found again by the key they carry, in bytes that nothing accounts for.
    if (!lookFor.empty()) {
        for (std::uint64_t at = dataStart; at + kRowHeader <= size; ++at) {
            if (claims.used(at)) continue;
            const std::uint32_t key = get32(bytes, at);
            if (keys.count(key) || !lookFor.count(key)) continue;
            const std::uint64_t length = rowLengthAt(bytes, at, size, key);
            if (length == 0 || !claims.free(at, length)) continue;
            keys.insert(key);
            claims.claim(at, length);
            byPlace.emplace(at, RepairedRecord{key,
                                               std::vector<unsigned char>(
                                                   bytes.begin() + at, bytes.begin() + at + length),
                                               "found again by its key in bytes no entry "
                                               "accounted for"});
            at += length - 1;
        }
    }
    for (std::uint32_t key : lookFor)
        if (!keys.count(key)) plan.dropped.push_back(describeKey(key) + " could not be found");
    for (auto& [place, record] : byPlace) plan.kept.push_back(std::move(record));
    return true;
}

std::vector<unsigned char> buildBag(const RepairPlan& plan) {
    const std::uint32_t n = plan.entriesPerBlock;
    const std::uint64_t blockLength = 4 + kEntrySize * static_cast<std::uint64_t>(n);
    const std::uint64_t blocks = std::max<std::uint64_t>(1, (plan.kept.size() + n - 1) / n);
    const std::uint64_t dataStart = kHeaderSize + blocks * blockLength;
    std::uint64_t total = dataStart;
    for (const RepairedRecord& r : plan.kept) total += r.bytes.size();
    std::vector<unsigned char> out(total, 0);
    put32(out, 0, kBagSignature);
    put32(out, 4, bagformat::kMagic);
    put32(out, 8, n);
    put32(out, 12, kHeaderSize);
    for (std::uint64_t b = 0; b < blocks; ++b) {
        const std::uint64_t at = kHeaderSize + b * blockLength;
        put32(out, at, b + 1 < blocks ? static_cast<std::uint32_t>(at + blockLength) : 0);
        for (std::uint32_t i = 0; i < n; ++i) put32(out, at + 4 + kEntrySize * i, kNoKey);
    }
    std::uint64_t data = dataStart;
    for (std::size_t i = 0; i < plan.kept.size(); ++i) {
        const RepairedRecord& r = plan.kept[i];
        const std::uint64_t entry = kHeaderSize + (i / n) * blockLength + 4 + kEntrySize * (i % n);
        put32(out, entry, r.key);
        put32(out, entry + 4, static_cast<std::uint32_t>(data));
        put32(out, entry + 8, static_cast<std::uint32_t>(r.bytes.size()));
        std::copy(r.bytes.begin(), r.bytes.end(), out.begin() + data);
        data += r.bytes.size();
    }
    return out;
}

int bagRepair(const std::string& file, std::ostream& out, std::ostream& err) {
    namespace fs = std::filesystem;
    std::error_code ec;
    if (!fs::is_regular_file(fs::symlink_status(file, ec))) {
        err << "dovozir-host: " << file
            << ": not a plain file (a link, a folder or a device is never repaired)\n";
        return kExitCannotRun;
    }
    std::vector<unsigned char> bytes;
    std::string error;
    if (!readBagBytes(file, bytes, error)) {
        err << "dovozir-host: cannot read the bag file " << file << ": " << error << '\n';
        return kExitCannotRun;
    }
    // Only what makes the library refuse the file is repaired: a row that it ignores (a
    // malformed row record or row index) does not stop it from using the bag.
    if (storeIsSound(bytes)) {
        out << file << ": the bag's record store is sound; nothing to repair\n";
        return kExitOk;
    }
    RepairPlan plan;
    if (!planRepair(bytes, plan, error)) {
        err << "dovozir-host: cannot repair " << file << ": " << error << '\n';
        return kExitCannotRun;
    }
    const std::vector<unsigned char> repaired = buildBag(plan);
    if (!storeIsSound(repaired)) {
        err << "dovozir-host: cannot repair " << file << ": the new bag would not be sound\n";
        return kExitCannotRun;
    }
    // The new bag is written beside the old one, the damaged file keeps a name of its own,
    // and only then does the new bag take the old name.
    const std::string fresh = file + ".repairing";
    std::string damaged = file + ".damaged";
    for (int i = 2; fs::exists(fs::symlink_status(damaged, ec)); ++i)
        damaged = file + ".damaged-" + std::to_string(i);
    if (!writeNewFile(fresh, repaired, error)) {
        err << "dovozir-host: cannot repair " << file << ": " << error << '\n';
        return kExitCannotRun;
    }
    fs::rename(file, damaged, ec);
    if (ec) {
        fs::remove(fresh, ec);
        err << "dovozir-host: cannot repair " << file << ": cannot rename it to " << damaged
            << '\n';
        return kExitCannotRun;
    }
    fs::rename(fresh, file, ec);
    if (ec) {
        std::error_code back;
        fs::rename(damaged, file, back);
        fs::remove(fresh, back);
        err << "dovozir-host: cannot repair " << file
            << ": cannot put the new bag in its place: " << ec.message() << '\n';
        return kExitCannotRun;
    }

    out << file << ": repaired: kept " << plan.kept.size() << " record"
        << (plan.kept.size() == 1 ? "" : "s") << ", dropped " << plan.dropped.size() << '\n';
    out << "  the damaged file is kept as " << damaged << '\n';
    std::map<std::uint32_t, std::pair<std::size_t, bool>> groups;  // rows, row index
    for (const RepairedRecord& r : plan.kept) {
        auto& g = groups[r.key >> 16];
        if (isIndexKey(r.key))
            g.second = true;
        else
            ++g.first;
        if (r.how != "as indexed") out << "  kept " << describeKey(r.key) << ": " << r.how << '\n';
    }
    for (const auto& [group, what] : groups)
        out << "  kept group " << group << ": " << what.first << " row"
            << (what.first == 1 ? "" : "s") << (what.second ? " and its row index" : "") << '\n';
    for (const std::string& d : plan.dropped) out << "  dropped " << d << '\n';
    return kExitOk;
}

}  // namespace host
