#include "gatherers/adapter/AdapterDescriptionFile.h"

#include <cstring>
#include <string>

#include "base/HexDigit.h"
#include "framework/DataFile.h"

namespace {

constexpr std::uint16_t kEmptySlotId = 0xFFFF;
constexpr std::uint16_t kNoSystemBoardId = 0x0000;
constexpr int kEof = std::char_traits<char>::eof();

bool isBlank(int c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

int digitValue(int c, int base) {
    const int v = hexdigit::value(c);
    return v < base ? v : -1;
}

}  // namespace

AdapterDescriptionFile::~AdapterDescriptionFile() {
    Close();
}

bool AdapterDescriptionFile::Open(const char* path) {
    Close();
    // Binary mode: the reader treats CR LF as a line end itself, so the saved positions are
    // plain byte offsets and a file reads the same on every system.
    failed_ = false;
    if (!datafile::usable(path, datafile::kMaxAdapterFileSize)) return false;
    file_.open(path, std::ios::in | std::ios::binary);
    return file_.is_open();
}

void AdapterDescriptionFile::Close() {
    if (file_.is_open()) file_.close();
}

int AdapterDescriptionFile::peekChar() {
    return file_.sgetc();
}

int AdapterDescriptionFile::takeChar() {
    return file_.sbumpc();
}

AdapterDescriptionFile::Position AdapterDescriptionFile::tell() {
    auto pos = file_.pubseekoff(0, std::ios::cur, std::ios::in);
    return pos == std::streampos(std::streamoff(-1)) ? kNoRecord
                                                     : static_cast<Position>(std::streamoff(pos));
}

std::uint16_t AdapterDescriptionFile::readNumber(int base) {
    if (failed_) return 0;
    int c = peekChar();
    while (c != kEof && isBlank(c)) {
        takeChar();
        c = peekChar();
    }
    if (c == kEof || digitValue(c, base) < 0) {
        failed_ = true;
        return 0;
    }
    std::uint32_t value = 0;
    bool tooLarge = false;
    // The whole token is consumed even when it is too large, so that its tail is not taken
    // for the next number.
    for (int d; c != kEof && (d = digitValue(c, base)) >= 0; c = peekChar()) {
        takeChar();
        value = value * static_cast<std::uint32_t>(base) + static_cast<std::uint32_t>(d);
        if (value > 0xFFFF) {
            tooLarge = true;
            value = 0xFFFF;
        }
    }
    if (tooLarge) {
        failed_ = true;
        return 0;
    }
    return static_cast<std::uint16_t>(value);
}

void AdapterDescriptionFile::readLineTail(char* buffer, std::size_t limit) {
    buffer[0] = '\0';
    if (failed_) return;
    std::size_t n = 0;
    for (int c = takeChar(); c != kEof && c != '\n'; c = takeChar()) {
        if (c == '\r' && peekChar() == '\n') {
            takeChar();
            break;
        }
        if (n < limit) buffer[n++] = static_cast<char>(c);
    }
    buffer[n] = '\0';
}

bool AdapterDescriptionFile::skipLine(bool& startsWithHash) {
    int c = takeChar();
    if (c == kEof) return false;
    startsWithHash = c == '#';
    while (c != kEof && c != '\n') c = takeChar();
    return true;
}

void AdapterDescriptionFile::LocateRecords(const std::uint16_t* slotIds, std::uint16_t slotCount,
                                           std::uint16_t systemBoardId,
                                           RecordPositions& positions) {
    if (slotCount > kMaxSlots) slotCount = kMaxSlots;
    for (auto& p : positions.slot) p = kNoRecord;
    positions.systemBoard = kNoRecord;

    const bool wantSystemBoard = systemBoardId != kNoSystemBoardId && systemBoardId != kEmptySlotId;
    int wanted = wantSystemBoard ? 1 : 0;
    for (std::uint16_t j = 0; j < slotCount; ++j)
        if (slotIds[j] != kEmptySlotId) ++wanted;
    if (wanted == 0 || !file_.is_open()) return;

    file_.pubseekpos(0, std::ios::in);
    failed_ = false;
    int found = 0;
    while (found != wanted) {
        std::uint16_t id = readNumber(16);
        if (failed_ || id == kEmptySlotId) break;
        const Position here = tell();
        for (std::uint16_t j = 0; j < slotCount; ++j) {
            if (positions.slot[j] == kNoRecord && slotIds[j] == id) {
                positions.slot[j] = here;
                ++found;
            }
        }
        if (wantSystemBoard && positions.systemBoard == kNoRecord && systemBoardId == id) {
            positions.systemBoard = here;
            ++found;
        }
        // To the separator line that ends this record; the first line is the rest of the ID's.
        bool separator = false;
        while (!separator && skipLine(separator)) {
        }
    }
    failed_ = false;
}

void AdapterDescriptionFile::ReadRecord(Position position, const std::uint8_t* optionBytes,
                                        std::size_t optionByteCount, RecordMode mode,
                                        AdapterDescription& out) {
    out = AdapterDescription();
    failed_ = !file_.is_open() || position < 0 ||
              file_.pubseekpos(std::streamoff(position), std::ios::in) ==
                  std::streampos(std::streamoff(-1));
    if (!optionBytes) optionByteCount = 0;

    char text[kMaxAdapterTextLength + 1];
    char choiceText[kMaxChoiceTextLength + 1];

    std::uint16_t optionCount = readNumber(10);
    readLineTail(text, kMaxAdapterTextLength);
    out.name.assign(text);
    out.addressType = readNumber(16);
    if (optionCount > kMaxAdapterOptions) optionCount = kMaxAdapterOptions;
    out.optionCount = optionCount;

    Str noMatch;
    bool noMatchFetched = false;
    std::uint16_t i = 0;
    while (i < out.optionCount) {
        AdapterOption& entry = out.options[i];
        const std::uint16_t choiceCount = readNumber(10);
        const std::uint16_t byteCount = readNumber(10);
        const bool testable = byteCount >= 1 && byteCount <= kMaxByteCount;
        std::uint16_t refs[kMaxByteCount] = {};
        std::uint16_t masks[kMaxByteCount] = {};
        refs[0] = readNumber(10);
        masks[0] = readNumber(16);
        for (std::uint16_t k = 1; testable && k < byteCount; ++k) {
            refs[k] = readNumber(16);
            masks[k] = readNumber(16);
        }
        readLineTail(text, kMaxAdapterTextLength);
        entry.name.assign(text);

        // In a slot record only option bytes 0 to 3 exist; an option that starts elsewhere
        // is read past and left out.
        const bool dropped = mode == RecordMode::Slot && refs[0] >= kSlotOptionBytes;
        bool matched = false;
        for (std::uint16_t c = 0; c < choiceCount && !failed_; ++c) {
            std::uint16_t values[kMaxByteCount] = {};
            const std::uint16_t valueCount = testable ? byteCount : 1;
            for (std::uint16_t k = 0; k < valueCount; ++k) values[k] = readNumber(16);
            readLineTail(choiceText, kMaxChoiceTextLength);
            if (failed_) break;
            if (dropped) {
                matched = true;
                continue;
            }
            if (matched || !testable) continue;
            bool all = true;
            for (std::uint16_t k = 0; k < byteCount && all; ++k) {
                // A reference outside the bytes supplied never matches.
                all = refs[k] < optionByteCount &&
                      (static_cast<std::uint16_t>(optionBytes[refs[k]]) & masks[k]) == values[k];
            }
            if (all) {
                matched = true;
                entry.setting.assign(choiceText);
            }
        }
        if (dropped) {
            entry = AdapterOption();
            --out.optionCount;
            continue;
        }
        if (!matched) {
            if (!noMatchFetched) {
                noMatch = Str(kNoMatchMessage);
                noMatchFetched = true;
            }
            // A message text may be longer than a setting can hold.
            std::string cut(noMatch.c_str());
            if (cut.size() > kMaxAdapterTextLength) cut.resize(kMaxAdapterTextLength);
            entry.setting.assign(cut.c_str());
        }
        ++i;
    }
    failed_ = false;
}
