#include "gatherers/eisa/EisaConfigFile.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <optional>

#include "base/ByteOrder.h"
#include "framework/DataFile.h"
#include "framework/Str.h"
#include "gatherers/eisa/EisaScramble.h"

namespace {

// Length of the zero-terminated text in a field of `size` bytes; `size` when the field holds
// no zero byte (the text then fills the field and is compared as such, never beyond it).
std::size_t fieldLength(const char* field, std::size_t size) {
    std::size_t n = 0;
    while (n < size && field[n] != '\0') ++n;
    return n;
}

bool sameText(const char* a, std::size_t aSize, const char* b, std::size_t bSize) {
    std::size_t n = fieldLength(a, aSize);
    return n == fieldLength(b, bSize) && std::memcmp(a, b, n) == 0;
}

void setText(EisaDescription& entry, const char* text) {
    std::memset(entry.text, 0, sizeof entry.text);
    std::size_t n = fieldLength(text, eisacfg::kMaxDescriptionLength);
    std::memcpy(entry.text, text, n);
}

bool readAt(std::FILE* file, std::uint64_t offset, void* buffer, std::size_t length) {
    if (offset > static_cast<std::uint64_t>(LONG_MAX)) return false;
    if (std::fseek(file, static_cast<long>(offset), SEEK_SET) != 0) return false;
    return std::fread(buffer, 1, length, file) == length;
}

class ConfigFile {
  public:
    ConfigFile()
        : file_(datafile::usable(eisacfg::kFileName, datafile::kMaxEisaConfigSize)
                    ? std::fopen(eisacfg::kFileName, "rb")
                    : nullptr) {}
    ~ConfigFile() {
        if (file_) std::fclose(file_);
    }
    ConfigFile(const ConfigFile&) = delete;
    ConfigFile& operator=(const ConfigFile&) = delete;

    bool opened() const { return file_ != nullptr; }

    // A file that opened but cannot be read (a folder of that name, say) counts as missing.
    bool unreadable() const { return std::ferror(file_) != 0; }

    // Reads the signature and learns the file's length; false for a short or unreadable file
    // or another signature.
    bool start() {
        char signature[eisacfg::kSignatureSize] = {};
        if (std::fread(signature, 1, sizeof signature, file_) != sizeof signature) return false;
        if (!sameText(signature, sizeof signature, eisacfg::kSignature,
                      std::strlen(eisacfg::kSignature) + 1))
            return false;
        if (std::fseek(file_, 0, SEEK_END) != 0) return false;
        long end = std::ftell(file_);
        length_ = end > 0 ? static_cast<std::uint64_t>(end) : 0;
        return true;
    }

    // Walks the records from the first one, reading each record's text into the entry's
    // field before comparing its identifier. True when a record for `id` was found; the
    // entry then holds its text.
    bool find(const char* id, EisaDescription& entry) {
        std::uint64_t at = eisacfg::kFirstRecordOffset;
        while (at < length_) {
            unsigned char header[eisacfg::kRecordHeaderSize];
            if (at + sizeof header > length_ || !readAt(file_, at, header, sizeof header))
                return false;
            std::uint16_t recordLength = le::get16(header, eisacfg::kRecordLength);
            std::uint16_t textLength = le::get16(header, eisacfg::kTextLength);
            std::uint16_t textOffset = le::get16(header, eisacfg::kTextOffset);
            if (textLength > eisacfg::kDescriptionSize) return false;
            std::uint64_t textAt = at + textOffset;
            if (textAt + textLength > length_) return false;

            unsigned char text[eisacfg::kDescriptionSize] = {};
            if (!readAt(file_, textAt, text, textLength)) return false;
            eisacfg::scramble(text, textLength);
            setText(entry, reinterpret_cast<const char*>(text));

            if (sameText(reinterpret_cast<const char*>(header + eisacfg::kProductId),
                         eisacfg::kProductIdSize, id, kEisaIdStringSize))
                return true;
            if (recordLength == 0) return false;  // the next record would be this one again
            at += recordLength;
        }
        return false;
    }

  private:
    std::FILE* file_;
    std::uint64_t length_ = 0;
};

}  // namespace

std::vector<EisaDescription> readDescriptions(const EisaSlotRecord* slots, std::size_t count) {
    std::vector<EisaDescription> table(count);
    // The message is fetched once, and only when a slot needs it.
    std::optional<Str> missing;
    auto setMissing = [&](EisaDescription& entry) {
        if (!missing) missing.emplace(eisacfg::kNoDescriptionMessage);
        setText(entry, missing->c_str());
    };
    ConfigFile file;
    if (!file.opened()) {
        for (EisaDescription& entry : table) setMissing(entry);
        return table;
    }
    if (!file.start()) {
        if (file.unreadable())
            for (EisaDescription& entry : table) setMissing(entry);
        return table;
    }
    for (std::size_t i = 0; i < count; ++i)
        if (!file.find(slots[i].idString, table[i])) setMissing(table[i]);
    return table;
}
