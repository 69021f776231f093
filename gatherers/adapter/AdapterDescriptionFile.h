// Reader of adapter.dat, the text database that names the adapters of the option-select bus
// and turns their option bytes into named settings.
//
// A record is: adapter ID (hex), option count (decimal) and the adapter name as the rest of
// that line; the address type (hex); the option entries; a line beginning with "#". An
// option entry is: choice count, byte count, reference 1 (decimal), mask 1 (hex), further
// reference and mask pairs (hex) for byte counts 2 to 4, the option name as the rest of the
// line; then one line per choice: the values (hex, one per byte count) and the setting text.
//
// The file is read in two passes within one update of the adapter gatherer: LocateRecords
// scans it once from the start, line by line, and remembers where the record of each wanted
// adapter ID begins; ReadRecord then evaluates one record at its saved position. Every
// record read starts afresh, so a malformed record never spoils another one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <fstream>

#include "gatherers/adapter/AdapterDescription.h"

class AdapterDescriptionFile {
  public:
    // A saved place in the file: just after a record's adapter ID.
    using Position = std::int64_t;
    static constexpr Position kNoRecord = -1;

    // The option-select bus describes at most this many slots.
    static constexpr std::uint16_t kMaxSlots = 8;
    // Option bytes supplied per mode: a slot's four; the system board's eight entries of four.
    static constexpr std::size_t kSlotOptionBytes = 4;
    static constexpr std::size_t kSystemBoardOptionBytes = 32;

    // Message text of an option none of whose choices matches.
    static constexpr std::uint32_t kNoMatchMessage = 1140;

    enum class RecordMode { Slot, SystemBoard };

    struct RecordPositions {
        Position slot[kMaxSlots];
        Position systemBoard;
    };

    AdapterDescriptionFile() = default;
    ~AdapterDescriptionFile();
    AdapterDescriptionFile(const AdapterDescriptionFile&) = delete;
    AdapterDescriptionFile& operator=(const AdapterDescriptionFile&) = delete;

    // Opens the file (by default "adapter.dat" in the current directory); true when open.
    bool Open(const char* path = "adapter.dat");

    // The index pass. `slotIds` holds `slotCount` adapter IDs (FFFF: empty slot; only the
    // first kMaxSlots count). The system board is looked up only when its ID is neither 0000
    // nor FFFF. Positions that are not found are kNoRecord.
    void LocateRecords(const std::uint16_t* slotIds, std::uint16_t slotCount,
                       std::uint16_t systemBoardId, RecordPositions& positions);

    // Evaluates the record at `position` against `optionBytes` (kSlotOptionBytes in slot
    // mode, kSystemBoardOptionBytes in system board mode, entry after entry) into `out`.
    void ReadRecord(Position position, const std::uint8_t* optionBytes, std::size_t optionByteCount,
                    RecordMode mode, AdapterDescription& out);

    void Close();

  private:
    // Longest choice setting text; a longer one is cut.
    static constexpr std::size_t kMaxChoiceTextLength = 124;
    // Most tests a choice can make.
    static constexpr std::uint16_t kMaxByteCount = 4;

    int peekChar();
    int takeChar();
    Position tell();
    // Skips whitespace, then reads one number in `base`. The stream turns failed (for the
    // rest of the record) when there is no digit or the value does not fit in 16 bits.
    std::uint16_t readNumber(int base);
    // The rest of the current line, leading blanks kept, line end (LF or CR LF) consumed and
    // not stored; at most `limit` characters are kept and the rest of the line is dropped.
    void readLineTail(char* buffer, std::size_t limit);
    // Reads one whole line of any length. False when no line could be read (end of file);
    // otherwise `startsWithHash` tells whether its first character is "#".
    bool skipLine(bool& startsWithHash);

    std::filebuf file_;
    bool failed_ = false;
};
